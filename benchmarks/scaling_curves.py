"""Scaling curves of the simulator, drawn into one PNG.

    python benchmarks/scaling_curves.py [--quick] [--output docs/images/scaling_curves.png]

Five curves, each from the installed kelvane module (about a minute in all; --quick for a short
smoke run with fewer points):

- step: ns per particle and step, from 10^3 to 10^6 particles spread over a 1,000 x 1,000 open
  map (no emission, no full cell);
- reset and get_normalized_density (True and False, 1 % of the cells occupied): ns per cell from
  100 x 100 to 4,000 x 4,000, with np.full of the same grid as the floor;
- crowded map: ns per particle and step for 40,000 particles packed around 16 sources on a
  200 x 200 map, as the cap per cell falls and more moves end in a free-cell search;
- memory: peak resident set size per map cell (a simulator after reset and one smoothed
  density) and per particle, each measured in a fresh process and net of the interpreter.

Times are the best of several repeats (set against np.full measured in the same run where a
floor makes sense), so background load inflates them less.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent

# What dominates each curve (shown beside the curves).
NOTES = """What dominates:
- step: per particle, the four engine outputs and the
  lookups of its cell's count and currents and of its
  target's may-move bit (large blocks sit on huge
  pages); below ~3,000 particles all of it is cached.
- reset: writing u, v (16 B/cell) and the counts
  (4 B/cell) at memory speed; on small maps the
  per-row and per-column sines and cosines.
- density: writing the new grid (8 B/cell) and
  reading the counts; smoothing adds 25 additions
  per occupied cell.
- crowded: the free-cell searches once cells fill.
- memory per cell: u, v (16 B), the map's codes
  twice and its visitable list (16 B), the index
  grids x, y (8 B), the smoothing divisors (8 B),
  the density grid returned (8 B), the counts (4 B).
- memory per particle: its position (16 B), in a
  block grown by doubling (up to 3 x at a growth)."""


def best_of(call, repeats: int) -> float:
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def spread_points(n: int, size: int, seed: int) -> np.ndarray:
    """n distinct cells of a size x size map, as a 2 x n int32 source matrix."""
    cells = np.random.default_rng(seed).choice(size * size, size=n, replace=False)
    return np.array([cells // size, cells % size], dtype=np.int32)


def step_curve(counts, repeats: int):
    import kelvane

    size = 1000
    codes = np.ones((size, size), dtype=np.int32)
    rows = []
    for n in counts:
        points = spread_points(n, size, 7)
        steps = max(2, int(2e6 // n))
        best = float("inf")
        for _ in range(repeats):
            sim = kelvane.kelvane(codes, 1.0, 0.1, 0.5, 0.3, 0.0, n, 10**6, 0, 11, False)
            sim.reset(_seed=11, _source_points_pos=points)
            visited = 0
            start = time.perf_counter()
            for _ in range(steps):
                visited += sim.contamination_position.shape[1]
                sim.step()
            best = min(best, (time.perf_counter() - start) / visited)
        rows.append((n, best * 1e9))
        print(f"  step  {n:>9} particles  {best * 1e9:7.2f} ns/particle-step", flush=True)
    return rows


def grid_curves(sizes, repeats: int):
    import kelvane

    rows = []
    for n in sizes:
        cells = n * n
        codes = np.ones((n, n), dtype=np.int32)
        occupied = max(1, cells // 100)
        points = spread_points(occupied, n, 3)
        sim = kelvane.kelvane(codes, _number_of_sources=occupied, _source_fuel=0, _random_seed=5)
        sim.reset(_seed=5, _source_points_pos=points)
        sim.get_normalized_density(True)  # the per-map divisors are built on the first call
        reps = repeats if cells <= 10**6 else max(2, repeats // 2)
        inner = max(1, int(2e6 // cells))

        def batch(call, inner=inner, reps=reps):
            def run():
                for _ in range(inner):
                    call()

            return best_of(run, reps) / inner

        floor = batch(lambda n=n: np.full((n, n), 0.5))
        reset = batch(lambda s=sim, p=points: s.reset(_source_points_pos=p))
        smoothed = batch(lambda s=sim: s.get_normalized_density(True))
        plain = batch(lambda s=sim: s.get_normalized_density(False))
        row = (cells, reset, smoothed, plain, floor)
        rows.append(tuple(v * 1e9 / cells if i else v for i, v in enumerate(row)))
        print(
            f"  grid  {n:>5} x {n:<5} reset {rows[-1][1]:6.2f}  density(True) {rows[-1][2]:6.2f}"
            f"  density(False) {rows[-1][3]:6.2f}  np.full {rows[-1][4]:6.2f} ns/cell",
            flush=True,
        )
        del sim
    return rows


def crowded_curve(caps, repeats: int):
    import kelvane

    size, particles = 200, 40000
    codes = np.ones((size, size), dtype=np.int32)
    lattice = [(25 + 50 * i, 25 + 50 * j) for i in range(4) for j in range(4)]
    points = np.array(lattice, dtype=np.int32).T.copy()
    rows = []
    for cap in caps:
        best = float("inf")
        for _ in range(repeats):
            # Every source emits its share in the first step; the timing starts after it.
            sim = kelvane.kelvane(
                codes, 1.0, 0.1, 0.5, 0.3, particles / 16, 16, cap, particles, 21, False
            )
            sim.reset(_seed=21, _source_points_pos=points)
            sim.step()
            visited = 0
            start = time.perf_counter()
            for _ in range(10):
                visited += sim.contamination_position.shape[1]
                sim.step()
            best = min(best, (time.perf_counter() - start) / visited)
        full = int(np.count_nonzero(sim.density >= cap))
        rows.append((cap, best * 1e9, full))
        print(
            f"  crowded cap {cap:>7}  {best * 1e9:7.2f} ns/particle-step  {full} full cells",
            flush=True,
        )
    return rows


def peak_rss_bytes() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def memory_child(kind: str, n: int) -> None:
    """Runs in a fresh process: builds what `kind` measures and prints the peak RSS."""
    import kelvane

    if kind == "cells":
        codes = np.ones((n, n), dtype=np.int32) if n else None
        if codes is not None:
            sim = kelvane.kelvane(codes, _number_of_sources=1, _source_fuel=0, _random_seed=1)
            del codes
            sim.reset(_seed=1)
            sim.get_normalized_density(True)
    else:
        # Ten sources emit n particles in the first step (none when n is 0).
        size = 1000
        sim = kelvane.kelvane(
            np.ones((size, size), dtype=np.int32),
            1.0,
            0.1,
            0.5,
            0.3,
            n / 10,
            10,
            10**9,
            n,
            1,
            False,
        )
        sim.reset(_seed=1)
        sim.step()
    print(peak_rss_bytes())


def peak(kind: str, n: int) -> int:
    out = subprocess.run(
        [sys.executable, __file__, "--memory-child", kind, str(n)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return int(out.split()[-1])


def memory_curves(sizes, counts):
    base = peak("cells", 0)
    per_cell = []
    for n in sizes:
        per_cell.append((n * n, (peak("cells", n) - base) / (n * n)))
        print(f"  memory {n:>5} x {n:<5} {per_cell[-1][1]:7.1f} bytes/cell", flush=True)
    particles_base = peak("particles", 0)
    per_particle = []
    for n in counts:
        per_particle.append((n, (peak("particles", n) - particles_base) / n))
        print(f"  memory {n:>9} particles {per_particle[-1][1]:7.1f} bytes/particle", flush=True)
    return per_cell, per_particle


def draw(step, grid, crowded, per_cell, per_particle, output: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 3, figsize=(15, 8.5))
    ax = axes[0, 0]
    ax.plot([r[0] for r in step], [r[1] for r in step], "o-")
    ax.set(
        xscale="log",
        xlabel="particles",
        ylabel="ns per particle-step",
        title="step, particles spread over 1,000 x 1,000",
    )
    ax.set_ylim(bottom=0)

    ax = axes[0, 1]
    cells = [r[0] for r in grid]
    for index, label in (
        (1, "reset"),
        (2, "get_normalized_density(True)"),
        (3, "get_normalized_density(False)"),
        (4, "np.full (floor)"),
    ):
        ax.plot(cells, [r[index] for r in grid], "o-" if index < 4 else "k--", label=label)
    ax.set(
        xscale="log",
        xlabel="map cells",
        ylabel="ns per cell",
        title="grid calls, 1 % of cells occupied",
    )
    ax.set_ylim(bottom=0)
    ax.legend(fontsize=8)

    ax = axes[0, 2]
    ax.plot([r[0] for r in crowded], [r[1] for r in crowded], "o-")
    ax.set(
        xscale="log",
        xlabel="cap (particles per cell)",
        ylabel="ns per particle-step",
        title="crowded: 40,000 particles on 200 x 200",
    )
    ax.invert_xaxis()
    ax.set_ylim(bottom=0)
    twin = ax.twinx()
    twin.plot([r[0] for r in crowded], [r[2] for r in crowded], "s:", color="tab:red")
    twin.set_ylabel("full cells", color="tab:red")

    ax = axes[1, 0]
    ax.plot([r[0] for r in per_cell], [r[1] for r in per_cell], "o-")
    ax.set(
        xscale="log",
        xlabel="map cells",
        ylabel="bytes per cell (peak RSS)",
        title="memory per map cell",
    )
    ax.set_ylim(bottom=0)

    ax = axes[1, 1]
    ax.plot([r[0] for r in per_particle], [r[1] for r in per_particle], "o-")
    ax.set(
        xscale="log",
        xlabel="particles",
        ylabel="bytes per particle (peak RSS)",
        title="memory per particle",
    )
    ax.set_ylim(bottom=0)

    axes[1, 2].axis("off")
    axes[1, 2].text(0, 1, NOTES, va="top", fontsize=9, wrap=True, transform=axes[1, 2].transAxes)
    fig.tight_layout()
    output.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(output, dpi=90)
    print(f"wrote {output}")


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "--memory-child":
        memory_child(sys.argv[2], int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer points and repeats")
    parser.add_argument(
        "--output", type=Path, default=ROOT / "docs" / "images" / "scaling_curves.png"
    )
    args = parser.parse_args()
    repeats = 2 if args.quick else 5
    counts = (
        [10**3, 10**4, 10**5]
        if args.quick
        else [10**3, 3 * 10**3, 10**4, 3 * 10**4, 10**5, 3 * 10**5, 10**6]
    )
    sizes = [100, 300, 1000] if args.quick else [100, 200, 500, 1000, 2000, 4000]
    caps = [10**6, 8, 3] if args.quick else [10**6, 64, 32, 16, 8, 5, 3, 2]
    start = time.perf_counter()
    step = step_curve(counts, repeats)
    grid = grid_curves(sizes, repeats)
    crowded = crowded_curve(caps, repeats)
    per_cell, per_particle = memory_curves(sizes, [c for c in counts if c >= 10**4])
    draw(step, grid, crowded, per_cell, per_particle, args.output)
    print(f"total {time.perf_counter() - start:.0f} s")


if __name__ == "__main__":
    main()
