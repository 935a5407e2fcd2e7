"""Run a contamination spill on a real coastline and draw the result.

The bundled map (demo/maps/saronic_gulf.csv, made by demo/make_map.py) is the Saronic Gulf off
Piraeus with the western Cyclades, about 0.93 km per cell. Three sources leak off Piraeus, south
of Salamis and off Cape Sounion; the particles drift with the current and the wind, disperse,
stay off the land and leave the map at its edges. At the end the script prints a summary and
writes a PNG with the map, the smoothed density, the particles and the sources.

Needs only kelvane, NumPy and matplotlib; no network.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path

import kelvane
import numpy as np

DEMO_DIR = Path(__file__).resolve().parent
REPO_DIR = DEMO_DIR.parent
DEFAULT_MAP = DEMO_DIR / "maps" / "saronic_gulf.csv"
DEFAULT_OUTPUT = REPO_DIR / "demo-output" / "demo.png"
# Water cells of the bundled map, each at least 60 cells from the map's edge: off Piraeus,
# south of Salamis and off Cape Sounion.
DEFAULT_SOURCES = ((64, 84), (72, 72), (100, 118))

# Texts the simulator prints on standard output while it runs.
MESSAGE_KINDS = {
    "free-cell searches given up": "looked for too long",
    "spawns outside the map": "particle spawned outside map",
    "count mismatches": "something weird happened",
}


def parse_cell(text: str) -> tuple[int, int]:
    match = re.fullmatch(r"\s*\(?\s*(-?\d+)\s*,\s*(-?\d+)\s*\)?\s*", text)
    if match is None:
        raise argparse.ArgumentTypeError(f"expected ROW,COL, got {text!r}")
    return int(match.group(1)), int(match.group(2))


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        description="Simulate a contamination spill on a map and draw it.",
        formatter_class=argparse.ArgumentDefaultsHelpFormatter,
    )
    parser.add_argument("--map", type=Path, default=DEFAULT_MAP, help="map file (1 = water)")
    parser.add_argument("--steps", type=int, default=300, help="number of time steps")
    parser.add_argument("--seed", type=int, default=2024, help="random seed (-1: random)")
    parser.add_argument(
        "--sources",
        type=parse_cell,
        nargs="+",
        default=list(DEFAULT_SOURCES),
        metavar="ROW,COL",
        help="source cells (must be water); the default ones suit the bundled map",
    )
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT, help="PNG file to write")
    sim = parser.add_argument_group("simulator parameters")
    sim.add_argument("--dt", type=float, default=1.0, help="time-step length")
    sim.add_argument("--kw", type=float, default=0.5, help="wind coefficient")
    sim.add_argument("--kc", type=float, default=1.0, help="current coefficient")
    sim.add_argument("--gamma", type=float, default=1.0, help="random dispersion scale")
    sim.add_argument("--flow", type=float, default=4.0, help="emission per source and step")
    sim.add_argument("--cap", type=int, default=5, help="particles per cell at most")
    sim.add_argument("--fuel", type=int, default=3000, help="particles to emit in total")
    sim.add_argument(
        "--triangular", action="store_true", help="current pushing away from the first source"
    )
    args = parser.parse_args(argv)
    if args.steps < 0:
        parser.error("--steps must not be negative")
    if args.cap < 1:
        parser.error("--cap must be at least 1")
    return args


def read_map(path: Path) -> np.ndarray:
    """Read a map file (values separated by ',', ';' or a space) for drawing."""
    rows = []
    for line in path.read_text().splitlines():
        fields = [f for f in re.split(r"[,; ]+", line.strip()) if f]
        if fields:
            rows.append([int(f) for f in fields])
    if not rows or any(len(row) != len(rows[0]) for row in rows):
        raise ValueError(f"{path}: not a rectangular grid of cell codes")
    return np.array(rows, dtype=np.int32)


def area_name(path: Path) -> str:
    return path.stem.replace("_", " ").replace("-", " ").title()


class EmissionSchedule:
    """Mirrors the simulator's emission rule to know how many particles each step emits.

    All sources share one single-precision accumulator. Each step, each source in turn (while
    fuel remains) adds `flow` to it and then emits one particle per unit while accumulator * dt
    is above 1 and fuel remains, each emission taking 1 from the accumulator and 1 from the fuel.
    This holds as long as no spawn falls outside the map, which cannot happen for a source that
    lies more than 2 * |gamma| cells inside the map's edge.
    """

    def __init__(self, sources: int, dt: float, flow: float, fuel: int) -> None:
        self.sources = sources
        self.dt = dt
        self.flow = flow
        self.fuel = fuel
        self.accumulator = np.float32(0.0)

    def step(self) -> int:
        emitted = 0
        for _ in range(self.sources):
            if self.fuel <= 0:
                break
            self.accumulator = np.float32(float(self.accumulator) + self.flow)
            while float(self.accumulator) * self.dt > 1.0 and self.fuel > 0:
                self.accumulator = np.float32(self.accumulator - np.float32(1.0))
                self.fuel -= 1
                emitted += 1
        return emitted


def spawns_stay_inside(sources: list[tuple[int, int]], shape: tuple[int, int], gamma: float):
    reach = 2.0 * abs(gamma)
    return all(
        p - reach > -1.0 and p + reach < size
        for source in sources
        for p, size in zip(source, shape, strict=True)
    )


@contextlib.contextmanager
def captured_stdout(sink) -> Iterator[None]:
    """Send what native code writes to file descriptor 1 into `sink` meanwhile."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        os.dup2(sink.fileno(), 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


class Progress:
    """A one-line bar on a terminal, a line per 10 % otherwise."""

    def __init__(self, total: int, stream=sys.stderr) -> None:
        self.total = total
        self.stream = stream
        self.tty = stream.isatty()
        self.shown = -1

    def update(self, done: int) -> None:
        percent = 100 if self.total == 0 else done * 100 // self.total
        if self.tty:
            if percent != self.shown:
                filled = percent * 30 // 100
                bar = "#" * filled + "-" * (30 - filled)
                self.stream.write(f"\r[{bar}] {percent:3d}% step {done}/{self.total}")
                self.stream.flush()
        elif percent // 10 != self.shown // 10 or (percent == 100 and self.shown != 100):
            self.stream.write(f"progress: {percent}% (step {done}/{self.total})\n")
            self.stream.flush()
        self.shown = percent

    def close(self) -> None:
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


def draw(path, grid, density, positions, sources, currents, wind, title, cap) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import ListedColormap

    rows, cols = grid.shape
    width = 11.0
    fig, ax = plt.subplots(figsize=(width, (width - 1.6) * rows / cols + 1.0), layout="constrained")
    land_water = ListedColormap(["#e4d8b8", "#d4e9f7"])
    ax.imshow(grid == 1, cmap=land_water, vmin=0, vmax=1, interpolation="nearest")

    u, v = currents
    if u.size:
        every = max(1, min(rows, cols) // 22)
        r, c = np.mgrid[every // 2 : rows : every, every // 2 : cols : every]
        water = grid[r, c] == 1
        ax.quiver(
            c[water],
            r[water],
            u[c, r][water],
            v[c, r][water],
            color="#7da7c4",
            angles="xy",
            scale_units="xy",
            scale=1.0 / (every * 0.8),
            width=0.0018,
            alpha=0.8,
        )

    # The smoothing spreads some density onto land cells; only the water is coloured.
    shown = np.ma.masked_where((density < 0.01) | (grid != 1), density)
    image = ax.imshow(
        shown,
        cmap="inferno_r",
        vmin=0.0,
        vmax=max(float(density.max()), 0.01),
        alpha=0.8,
        interpolation="bilinear",
    )
    bar = fig.colorbar(image, ax=ax, shrink=0.8, pad=0.01)
    bar.set_label(f"smoothed density (particles per cell / cap {cap})")

    ax.scatter(
        positions[1],
        positions[0],
        s=1.5,
        c="#1b1b1b",
        alpha=0.55,
        linewidths=0,
        label="particle",
    )
    ax.scatter(
        sources[1],
        sources[0],
        s=160,
        marker="*",
        c="#e0201b",
        edgecolors="white",
        linewidths=1.0,
        zorder=5,
        label="source",
    )
    ax.set_xlim(-0.5, cols - 0.5)
    ax.set_ylim(rows - 0.5, -0.5)
    ax.set_xlabel("column")
    ax.set_ylabel("row")
    ax.set_title(title)
    legend = ax.legend(loc="lower left", framealpha=0.9, markerscale=1.0)
    legend.legend_handles[0].set_sizes([12])

    # The wind drift per step, drawn as an arrow in the upper right corner.
    speed = float(np.hypot(wind[0], wind[1]))
    if speed > 0:
        centre = (cols * 0.92, rows * 0.07)
        half = (0.03 * cols / speed) * np.asarray(wind)
        ax.annotate(
            "",
            xy=(centre[0] + half[1], centre[1] + half[0]),
            xytext=(centre[0] - half[1], centre[1] - half[0]),
            arrowprops={"arrowstyle": "-|>", "color": "#34506a", "lw": 2.0},
        )
        ax.text(
            centre[0],
            centre[1] + 0.03 * cols + rows * 0.04,
            f"wind drift\n{speed:.2f} cells/step",
            ha="center",
            va="center",
            fontsize=9,
            color="#34506a",
            bbox={"boxstyle": "round", "fc": "white", "ec": "none", "alpha": 0.8},
        )

    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        grid = read_map(args.map)
    except (OSError, ValueError) as error:
        print(f"error: cannot read map: {error}", file=sys.stderr)
        return 2

    sources = np.array(args.sources, dtype=np.int32).T.copy()
    shape = grid.shape
    schedule = EmissionSchedule(len(args.sources), args.dt, args.flow, args.fuel)
    exact = spawns_stay_inside(args.sources, shape, args.gamma)

    with tempfile.TemporaryFile(mode="w+") as messages:
        try:
            with captured_stdout(messages):
                sim = kelvane.kelvane(
                    str(args.map),
                    _dt=args.dt,
                    _kw=args.kw,
                    _kc=args.kc,
                    _gamma=args.gamma,
                    _flow=args.flow,
                    _number_of_sources=len(args.sources),
                    _max_contamination_value=args.cap,
                    _source_fuel=args.fuel,
                    _random_seed=args.seed,
                    _triangular=args.triangular,
                )
                sim.reset(args.seed, sources)
        except RuntimeError as error:
            print(f"error: {error}", file=sys.stderr)
            return 2
        if sim.density.shape != shape:
            print(f"error: {args.map}: could not read the map as a grid", file=sys.stderr)
            return 2

        placed = sim.contamination_position.shape[1]
        emitted = left = 0
        progress = Progress(args.steps)
        progress.update(0)
        stepping = 0.0
        with captured_stdout(messages):
            for done in range(1, args.steps + 1):
                before = sim.contamination_position.shape[1]
                start = time.perf_counter()
                sim.step()
                stepping += time.perf_counter() - start
                new = schedule.step()
                gone = before + new - sim.contamination_position.shape[1]
                if gone < 0 and exact:
                    raise AssertionError(f"step {done}: emission count out of step")
                emitted += new
                left += gone
                progress.update(done)
        progress.close()
        messages.seek(0)
        output = messages.read()

    positions = np.array(sim.contamination_position)
    counts = np.array(sim.density)
    density = sim.get_normalized_density(True)
    water = int((grid == 1).sum())
    contaminated = int((counts > 0).sum())
    rate = args.steps / stepping if stepping > 0 else float("inf")
    name = area_name(args.map)
    source_text = " ".join(f"({r},{c})" for r, c in args.sources)
    note = "" if exact else " (approximate: a source lies within reach of the map's edge)"
    title = f"{name}: spill after {args.steps} steps, {positions.shape[1]} particles in flight"

    draw(
        args.output,
        grid,
        density,
        positions,
        sources,
        (np.array(sim.u), np.array(sim.v)),
        args.kw * args.dt * np.array(sim.wind_speed),
        title,
        args.cap,
    )

    print(f"area: {name}, {shape[0]} x {shape[1]} cells, {water} water")
    print(f"sources: {len(args.sources)} at {source_text}")
    print(f"steps: {args.steps} in {stepping:.3f} s ({rate:.0f} steps/s)")
    print(f"particles placed at the sources: {placed}")
    print(f"particles emitted: {emitted} of fuel {args.fuel}{note}")
    print(f"particles that left the map: {left}{note}")
    print(f"particles in flight: {positions.shape[1]}")
    print(f"cells contaminated: {contaminated} ({contaminated / max(water, 1):.1%} of the water)")
    print(f"most particles in one cell: {int(counts.max(initial=0))} (cap {args.cap})")
    found = [f"{n} {kind}" for kind, text in MESSAGE_KINDS.items() if (n := output.count(text))]
    print(f"simulator messages: {', '.join(found) if found else 'none'}")
    print(f"image: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
