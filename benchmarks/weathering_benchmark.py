"""Time of kelvane_lab._native.Weathering.step per particle and step.

A 14-component oil (seven boiling-point cuts as saturate/aromatic pairs, the last pair
non-volatile), every process on. Two kinds of conditions:

- uniform: the same wind, waves, temperature and water density for every particle, changing
  from step to step (as when the run takes them at the spill's centre); the particles released
  in ten batches of consecutive ids, one step apart, so that parcels of different ages weather
  side by side;
- interleaved: the same, but the batches interleaved (id j in batch j mod 10), so that no
  particle is in the state of the one before it;
- varied: each particle in its own conditions, every step (the worst case: nothing computed for
  one particle serves the next).

Prints the nanoseconds per particle-step for each kind and thread count (best of the timed
steps, after the release steps), and the fraction evaporated after 48 h at 8 m/s and 15 °C.
Run it with OPENBLAS_NUM_THREADS=1, or NumPy's idle BLAS threads may take a core.

    python benchmarks/weathering_benchmark.py [--particles 1000000] [--steps 5] [--threads 1 4]
        [--conditions uniform interleaved varied]
"""

from __future__ import annotations

import argparse
import time

import numpy as np
from kelvane_lab._native import Weathering

BOILING_POINTS = np.repeat([288.0, 332.0, 418.0, 523.0, 606.0, 725.0, np.inf], 2)
MOLECULAR_WEIGHTS = np.repeat([70.0, 90.0, 130.0, 180.0, 250.0, 400.0, 900.0], 2)
COMPONENT_DENSITIES = np.tile([750.0, 850.0], 7) + np.repeat(np.arange(7) * 30.0, 2)
MASS_FRACTIONS = np.full(14, 1.0 / 14.0)
BATCHES = 10
DT = 900.0


def crude(particles: int, threads: int = 1) -> Weathering:
    return Weathering(
        particles,
        BOILING_POINTS,
        MOLECULAR_WEIGHTS,
        COMPONENT_DENSITIES,
        MASS_FRACTIONS,
        density=870.0,
        reference_temperature=288.15,
        density_expansion=8e-4,
        viscosity=1e-5,
        andrade_constant=5000.0,
        max_water_fraction=0.75,
        emulsion_onset=0.05,
        interfacial_tension=0.025,
        threads=threads,
    )


def conditions(kind: str, n: int, k: int, rng: np.random.Generator) -> tuple[np.ndarray, ...]:
    if kind in ("uniform", "interleaved"):
        return (
            np.full(n, 8.0 + 0.01 * k),
            np.full(n, np.nan),
            np.full(n, 288.15 + 0.001 * k),
            np.full(n, 1025.0),
        )
    return (
        rng.uniform(0.0, 20.0, n),
        np.where(rng.uniform(size=n) < 0.5, np.nan, rng.uniform(0.0, 4.0, n)),
        rng.uniform(275.0, 300.0, n),
        rng.uniform(1015.0, 1028.0, n),
    )


def time_steps(kind: str, n: int, steps: int, threads: int) -> float:
    rng = np.random.default_rng(1)
    w = crude(n, threads)
    ids = np.arange(n, dtype=np.int64)
    for k in range(BATCHES):
        if kind == "interleaved":
            w.release(ids[k::BATCHES], 10.0, 1000.0)
            active = np.sort(np.concatenate([ids[j::BATCHES] for j in range(k + 1)]))
        else:
            batch = np.array_split(ids, BATCHES)[k]
            w.release(batch, 10.0, 1000.0)
            active = ids[: batch[-1] + 1]
        w.step(active, *conditions(kind, len(active), k, rng), DT)
    best = np.inf
    for k in range(steps):
        sea = conditions(kind, n, BATCHES + k, rng)
        start = time.perf_counter()
        w.step(ids, *sea, DT)
        best = min(best, time.perf_counter() - start)
    return best / n * 1e9


def evaporated_after_48_hours() -> float:
    w = crude(1)
    ids = np.arange(1)
    w.release(ids, 10.0, 1000.0)
    sea = (np.full(1, 8.0), np.full(1, np.nan), np.full(1, 288.15), np.full(1, 1025.0))
    for _ in range(int(48 * 3600 / DT)):
        w.step(ids, *sea, DT)
    return float(w.evaporated[0] / 10.0)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=1_000_000)
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument(
        "--conditions",
        nargs="+",
        choices=["uniform", "interleaved", "varied"],
        default=["uniform", "interleaved", "varied"],
    )
    args = parser.parse_args()
    for kind in args.conditions:
        for threads in args.threads:
            ns = time_steps(kind, args.particles, args.steps, threads)
            print(
                f"{kind}, threads {threads}: {ns:.1f} ns per particle-step (best of {args.steps})"
            )
    print(f"evaporated after 48 h at 8 m/s, 15 C: {evaporated_after_48_hours():.4f}")


if __name__ == "__main__":
    main()
