"""A small georeferenced strait on the equator with a uniform eastward current, where an arrival
time is known in advance: a particle released at a cell's west edge reaches the cell ``k``
columns east after ``k`` cell widths over the current's speed."""

from pathlib import Path

import numpy as np
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.maps.georef import Georef
from kelvane_lab.maps.mapmaking import write_map

START = "2024-07-01T00:00"
DURATION = "16h"
STEP_HOURS = 1 / 6  # the default step, 10 min
SPEED = 0.5  # m/s, eastward
SOURCE = (4, 2)
# 8 x 30 cells of 0.01 degrees; land from column 24 eastwards, so column 23 is the coast.
GEOREF = Georef(north=0.04, west=0.0, lat_step=0.01, lon_step=0.01, rows=8, cols=30)
COAST_COL = 23


def write_strait(folder):
    """The strait's map and its currents file in ``folder``: (map, currents)."""
    codes = np.ones((GEOREF.rows, GEOREF.cols), dtype=np.int32)
    codes[:, COAST_COL + 1 :] = 0
    path = write_map(Path(folder) / "strait.csv", codes, GEOREF)
    margin = 0.02
    box = (
        GEOREF.south - margin,
        GEOREF.north + margin,
        GEOREF.west - margin,
        GEOREF.east + margin,
    )
    currents = samples.write_cmems_currents(
        Path(folder) / "strait_currents.nc", box, START, 17, samples.uniform(SPEED, 0.0), step=0.01
    )
    return path, currents


def settings(currents, **more):
    """The settings of a run or an ensemble on the strait: one particle at the source's west
    edge, no diffusion, no further release."""
    base = {
        "currents": [currents],
        "start": START,
        "duration": DURATION,
        "sources": [SOURCE],
        "diffusivity": 0.0,
        "release_rate": 0.0,
    }
    return {**base, **more}


def expected_hours(col):
    """Hours after the release until the particle, starting at the source cell's west edge,
    reaches column ``col`` of the source's row."""
    _, width = cell_sizes(GEOREF)
    return (col - SOURCE[1]) * float(width[SOURCE[0]]) / SPEED / 3600.0
