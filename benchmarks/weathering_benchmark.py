"""Time of kelvane_lab._native.Weathering.step per particle and step.

A 14-component oil (seven boiling-point cuts as saturate/aromatic pairs, the last pair
non-volatile), every process on, each particle in its own conditions. Prints the nanoseconds per
particle-step for each thread count.

    python benchmarks/weathering_benchmark.py [--particles 1000000] [--steps 5] [--threads 1 4]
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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=1_000_000)
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    args = parser.parse_args()
    n = args.particles
    rng = np.random.default_rng(1)
    ids = np.arange(n, dtype=np.int64)
    wind = rng.uniform(0.0, 20.0, n)
    waves = np.where(rng.uniform(size=n) < 0.5, np.nan, rng.uniform(0.0, 4.0, n))
    temperature = rng.uniform(275.0, 300.0, n)
    water_density = rng.uniform(1015.0, 1028.0, n)
    for threads in args.threads:
        w = Weathering(
            n,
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
        w.release(ids, 10.0, 1000.0)
        best = np.inf
        for _ in range(args.steps):
            start = time.perf_counter()
            w.step(ids, wind, waves, temperature, water_density, 900.0)
            best = min(best, time.perf_counter() - start)
        print(
            f"threads {threads}: {best / n * 1e9:.1f} ns per particle-step (best of {args.steps})"
        )


if __name__ == "__main__":
    main()
