"""Small maps and parameters shared by the scenario and ensemble tests."""

import numpy as np

# 30 x 40 cells of water with an island in the middle and a strip of land along the south.
SMALL_MAP = np.ones((30, 40), dtype=np.int32)
SMALL_MAP[10:18, 15:25] = 0
SMALL_MAP[27:, :] = 0
# Water cells near the island, a few cells apart.
SMALL_SOURCES = [(8, 12), (20, 28)]
# Parameters that spread a few hundred particles over the small map in a few dozen steps.
SMALL_SCENARIO = {"dt": 1.0, "flow": 3.0, "fuel": 400, "gamma": 1.0, "kc": 1.0, "kw": 0.5}
