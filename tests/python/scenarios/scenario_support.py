"""Small maps, parameters and forcing files shared by the scenario and ensemble tests."""

import numpy as np
from kelvane_lab.forcing import samples

# 30 x 40 cells of water with an island in the middle and a strip of land along the south.
SMALL_MAP = np.ones((30, 40), dtype=np.int32)
SMALL_MAP[10:18, 15:25] = 0
SMALL_MAP[27:, :] = 0
# Water cells near the island, a few cells apart.
SMALL_SOURCES = [(8, 12), (20, 28)]
# Parameters that spread a few hundred particles over the small map in a few dozen steps.
SMALL_SCENARIO = {"dt": 1.0, "flow": 3.0, "fuel": 400, "gamma": 1.0, "kc": 1.0, "kw": 0.5}

# What an ensemble writes into its folder (without --report).
ENSEMBLE_FILES = [
    "arrival_median.png",
    "coast.png",
    "ensemble.nc",
    "probability_any.png",
    "probability_end.png",
    "summary.json",
]


def write_saronic_croco(folder, origin, start):
    """A CROCO history (three records from ``start``, times counted from ``origin``) and its
    grid file over the bundled Saronic map's box, of a uniform current: (history, grid)."""
    box = samples.saronic_box()
    centre = ((box[0] + box[1]) / 2, (box[2] + box[3]) / 2)
    return samples.write_croco_history(
        folder / "croco_his.nc",
        folder / "croco_grd.nc",
        centre,
        -20.0,
        origin,
        start,
        3,
        samples.uniform(0.2, -0.1),
        shape=(91, 91),
        step=0.04,
        levels=2,
    )
