"""How an oil spill's footprint depends on the particle count: the oiled area after 12 hours of
500 t of medium crude spilled at once off Piraeus, on the sample forcing of the Saronic Gulf
map, for 1,000 to 16,000 particles.

    python benchmarks/oil_footprint.py [--seeds 3] [--out docs/images/oil_footprint.png]

Prints a markdown table (mean and spread over the seeds) and draws the curve.
"""

from __future__ import annotations

import argparse
import itertools
import tempfile
from pathlib import Path

import numpy as np
from kelvane_lab.forcing import samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import run

PARTICLES = (1000, 2000, 4000, 8000, 16000)
SOURCE = (64, 84)


def oiled_area(files: dict[str, str], particles: int, seed: int) -> tuple[float, int]:
    """km² over the threshold, and cells holding any oil, after 12 h."""
    ds = run(
        bundled_map_path("saronic_gulf"),
        **files,
        sources=[SOURCE],
        start="2024-07-01T00:00",
        duration="12h",
        step="10min",
        every=72,
        seed=seed,
        oil="GENERIC MEDIUM CRUDE",
        amount="500t",
        particles=particles,
    )
    last = ds.isel(step=-1)
    return float(last["oil_oiled_area"]) / 1e6, int((last["oil_surface_density"] > 0).sum())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--out", type=Path, default=None)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        paths = {p.name: str(p) for p in samples.write_saronic_samples(folder)}
        files = {"currents": paths["cmems_currents.nc"], "winds": paths["era5_winds.nc"]}
        rows = []
        for n in PARTICLES:
            measured = [oiled_area(files, n, seed) for seed in range(1, args.seeds + 1)]
            area = np.array([m[0] for m in measured])
            cells = np.array([m[1] for m in measured])
            rows.append((n, area.mean(), area.std(), cells.mean()))
    print("| particles | oiled area (km²) | sd over seeds | cells with oil |")
    print("|---:|---:|---:|---:|")
    for n, mean, sd, cells in rows:
        print(f"| {n:,} | {mean:.2f} | {sd:.2f} | {cells:.0f} |")
    print()
    print("| doubling | change of the oiled area |")
    print("|---|---:|")
    for (n0, a0, _, _), (n1, a1, _, _) in itertools.pairwise(rows):
        print(f"| {n0:,} → {n1:,} | {100 * (a1 - a0) / a0:+.1f} % |")
    if args.out is not None:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(6, 3.6), layout="constrained")
        n = [r[0] for r in rows]
        ax.errorbar(n, [r[1] for r in rows], yerr=[r[2] for r in rows], marker="o", capsize=3)
        ax.set_xscale("log", base=2)
        ax.set_xticks(n, [f"{v:,}" for v in n])
        ax.set_xlabel("particles")
        ax.set_ylabel("oiled area after 12 h (km²)")
        ax.set_ylim(bottom=0)
        ax.set_title("500 t of medium crude off Piraeus: oiled area against particle count")
        fig.savefig(args.out, dpi=110)


if __name__ == "__main__":
    main()
