"""Cost of updating a forced simulation's drift between steps, against NumPy copying the same
fields in the same run.

    python benchmarks/forcing_benchmark.py [--repeats N]

For maps of 220 x 280 (the bundled Saronic Gulf map), 1,000 x 1,000 and 2,000 x 2,000 cells:
- `interpolate`: the drift of every cell interpolated in time between the two records kept by
  `set_records` (one pass reading the records, writing the drift), the per-step work of a forced
  run;
- `set_drift`: the drift of every cell set from two fields (checked and copied);
- the floor: `np.copyto` of the two fields into two others of the same shape.
Figures are ns per map cell, best of the repeats; the floor is measured beside each one.
"""

from __future__ import annotations

import argparse
import time

import numpy as np
from kelvane_lab._native import ForcedSimulator


def best_time(call, repeats: int, inner: int) -> float:
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(inner):
            call()
        best = min(best, (time.perf_counter() - start) / inner)
    return best


def measure(rows: int, cols: int, repeats: int) -> tuple[float, float, float]:
    """ns per cell of interpolate, set_drift and the np.copyto floor on a rows x cols map."""
    rng = np.random.default_rng(0)
    sim = ForcedSimulator(
        np.ones((rows, cols), dtype=np.int32),
        dt=600.0,
        gamma=0.5,
        flow=0.0,
        number_of_sources=1,
        max_contamination_value=5,
        source_fuel=0,
        random_seed=1,
    )
    sim.reset(-1, np.array([[rows // 2], [cols // 2]], dtype=np.int32))
    fields = [rng.uniform(-0.01, 0.01, (rows, cols)) for _ in range(4)]
    targets = [np.empty((rows, cols)) for _ in range(2)]
    sim.set_records(*fields)
    inner = max(1, 20_000_000 // (rows * cols))

    def copyto() -> None:
        np.copyto(targets[0], fields[0])
        np.copyto(targets[1], fields[1])

    cells = rows * cols
    between = best_time(lambda: sim.interpolate(0.375), repeats, inner)
    setting = best_time(lambda: sim.set_drift(fields[0], fields[1]), repeats, inner)
    floor = best_time(copyto, repeats, inner)
    return between / cells * 1e9, setting / cells * 1e9, floor / cells * 1e9


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    print(
        f"{'cells':>12} {'interpolate ns/cell':>20} {'set_drift ns/cell':>18} "
        f"{'copyto ns/cell':>15} {'interpolate / copyto':>21}"
    )
    for rows, cols in ((220, 280), (1000, 1000), (2000, 2000)):
        between, setting, floor = measure(rows, cols, args.repeats)
        print(
            f"{rows * cols:>12,} {between:>20.2f} {setting:>18.2f} {floor:>15.2f} "
            f"{between / floor:>21.2f}"
        )


if __name__ == "__main__":
    main()
