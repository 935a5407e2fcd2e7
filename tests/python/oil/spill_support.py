"""Forcing files and runs for the oil spill tests: uniform currents and winds over the bundled
Saronic Gulf map, written with kelvane_lab.forcing.samples."""

from __future__ import annotations

import numpy as np

START = "2026-03-01T00:00"
#: An open-water source (7 rows and 20 columns of water around it) and one with a coast 4
#: columns east of it, that an eastward drift strands.
OPEN_SEA = (72, 140)
BESIDE_COAST = (62, 59)
#: A source one column from the map's eastern edge, that an eastward drift takes off the map.
NEAR_EDGE = (110, 278)
#: The oil of most tests: a kelvane generic record, which every install has.
OIL = "GENERIC MEDIUM CRUDE"


def write_forcing(folder, *, current=(0.25, 0.0), wind=(8.0, 0.0), hours=14):
    from kelvane_lab.forcing import samples

    box = samples.saronic_box()
    return {
        "currents": str(
            samples.write_cmems_currents(
                folder / "currents.nc", box, START, hours, samples.uniform(*current)
            )
        ),
        "winds": str(
            samples.write_era5_winds(folder / "winds.nc", box, START, hours, samples.uniform(*wind))
        ),
    }


def spill(files, **settings):
    """A 6-hour oil run (kelvane_lab.scenarios.run) on ``files`` with ``settings`` over these."""
    from kelvane_lab.maps import bundled_map_path
    from kelvane_lab.scenarios import run

    base = {
        "sources": [OPEN_SEA],
        "start": START,
        "duration": "6h",
        "step": "15min",
        "every": 4,
        "seed": 3,
        "oil": OIL,
        "amount": "200t",
        "particles": 400,
    }
    return run(bundled_map_path("saronic_gulf"), **files, **{**base, **settings})


def budget_parts(ds) -> np.ndarray:
    """(snapshots, 5): afloat, evaporated, dispersed, stranded and left the map, kg."""
    return np.stack(
        [
            ds[f"oil_{part}"].values
            for part in ("afloat", "evaporated", "dispersed", "stranded", "left_map")
        ],
        axis=1,
    )
