"""Cost of the two grid-sized calls, each against a floor measured in the same run.

    python benchmarks/fields_benchmark.py [--quick] [--repeats N]

- get_normalized_density(True / False) on a spill (about 3,000 particles after 300 steps on a
  coast map) and on a map full of particles, at 500 x 500 and 100 x 100, as a ratio to the time
  NumPy takes to fill a new grid of the same shape (`np.full(shape, x)`, float64).
- reset() in ns per map cell from 100 x 100 to 2,000 x 2,000, with the ns per cell of
  `np.full` on the two current fields' shape for comparison.

Every figure is the best of several repeats; the floor is measured next to each figure, so a
busy machine slows both alike.
"""

from __future__ import annotations

import argparse
import time

import kelvane
import numpy as np


def best_time(call, repeats: int, inner: int) -> float:
    """Best mean time of one call, in seconds, over `repeats` batches of `inner` calls."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(inner):
            call()
        best = min(best, (time.perf_counter() - start) / inner)
    return best


def coast_map(n: int, seed: int = 5) -> np.ndarray:
    """n x n water (1) with land (0) west of a wavy shoreline and a few round islands."""
    rng = np.random.default_rng(seed)
    codes = np.ones((n, n), dtype=np.int32)
    rows = np.arange(n)
    walk = np.cumsum(rng.integers(-2, 3, n)) * 0.3
    shore = (n // 5 + 0.06 * n * np.sin(rows / n * 7.0) + walk).astype(int)
    cols = np.arange(n)
    codes[cols[None, :] < shore[:, None]] = 0
    rr, cc = np.ogrid[:n, :n]
    for _ in range(n // 10):
        cr, ccentre = rng.integers(0, n), rng.integers(n // 3, n)
        radius = rng.integers(1, max(2, n // 60))
        codes[(rr - cr) ** 2 + (cc - ccentre) ** 2 <= radius * radius] = 0
    return codes


def spill(n: int, steps: int = 300) -> kelvane.kelvane:
    """A spill from three sources off the coast, with the demo's parameters."""
    codes = coast_map(n)
    sources = []
    for row in (n * 3 // 10, n // 2, n * 7 // 10):
        col = int(np.argmax(codes[row] == 1)) + max(3, n // 25)
        sources.append((row, col))
    sim = kelvane.kelvane(
        codes,
        _dt=1.0,
        _kw=0.5,
        _kc=1.0,
        _gamma=1.0,
        _flow=4.0 * n / 500,
        _number_of_sources=3,
        _max_contamination_value=5,
        _source_fuel=3000 * n * n // 250000,
        _random_seed=2024,
    )
    sim.reset(_seed=2024, _source_points_pos=np.array(sources, dtype=np.int32).T.copy())
    for _ in range(steps):
        sim.step()
    return sim


def full(n: int) -> kelvane.kelvane:
    """Every cell of an open n x n map holds particles (the sources alone fill it)."""
    codes = np.ones((n, n), dtype=np.int32)
    rows, cols = np.nonzero(codes)
    points = np.array([np.repeat(rows, 3), np.repeat(cols, 3)], dtype=np.int32)
    sim = kelvane.kelvane(codes, _number_of_sources=points.shape[1], _random_seed=1)
    sim.reset(_seed=1, _source_points_pos=points)
    return sim


def density_rows(repeats: int, quick: bool) -> None:
    print("get_normalized_density: time / np.full of the same shape (float64), best of", repeats)
    print(
        f"{'case':<22} {'particles':>9} {'occupied':>9} {'floor us':>9} "
        f"{'True us':>9} {'ratio':>6} {'False us':>9} {'ratio':>6}"
    )
    cases = [
        ("spill 500 x 500", lambda: spill(500)),
        ("full 500 x 500", lambda: full(500)),
        ("spill 100 x 100", lambda: spill(100, 100)),
        ("full 100 x 100", lambda: full(100)),
    ]
    for name, make in cases:
        sim = make()
        shape = sim.density.shape
        inner = max(1, int(2e6 // (shape[0] * shape[1])) // (4 if quick else 1))
        smoothed = plain = floor = float("inf")
        for _ in range(repeats):
            floor = min(floor, best_time(lambda s=shape: np.full(s, 0.5), 1, inner))
            smoothed = min(
                smoothed, best_time(lambda s=sim: s.get_normalized_density(True), 1, inner)
            )
            plain = min(plain, best_time(lambda s=sim: s.get_normalized_density(False), 1, inner))
        print(
            f"{name:<22} {sim.contamination_position.shape[1]:>9} "
            f"{np.count_nonzero(sim.density):>9} {floor * 1e6:>9.1f} {smoothed * 1e6:>9.1f} "
            f"{smoothed / floor:>6.1f} {plain * 1e6:>9.1f} {plain / floor:>6.1f}"
        )


def reset_rows(repeats: int, quick: bool) -> None:
    print("\nreset(): ns per cell, best of", repeats, "(floor: np.full of one current field)")
    print(f"{'map':<14} {'reset ns/cell':>14} {'np.full ns/cell':>16}")
    sizes = (100, 200, 500, 1000) if quick else (100, 200, 500, 1000, 2000)
    for n in sizes:
        sim = kelvane.kelvane(np.ones((n, n), dtype=np.int32), _random_seed=3)
        sim.reset()
        inner = max(1, int(4e6 // (n * n)) // (4 if quick else 1))
        reset = floor = float("inf")
        for _ in range(repeats):
            floor = min(floor, best_time(lambda s=(n, n): np.full(s, 0.5), 1, inner))
            reset = min(reset, best_time(sim.reset, 1, inner))
        print(f"{f'{n} x {n}':<14} {reset * 1e9 / (n * n):>14.2f} {floor * 1e9 / (n * n):>16.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer and shorter repeats")
    parser.add_argument("--repeats", type=int, default=0, help="repeats per figure")
    args = parser.parse_args()
    repeats = args.repeats or (3 if args.quick else 7)
    density_rows(repeats, args.quick)
    reset_rows(repeats, args.quick)


if __name__ == "__main__":
    main()
