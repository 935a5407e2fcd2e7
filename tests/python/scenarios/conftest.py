"""Small maps for the scenario and ensemble tests (the analysis extra must be installed)."""

import socket

import numpy as np
import pytest

# 30 x 40 cells of water with an island in the middle and a strip of land along the south.
SMALL_MAP = np.ones((30, 40), dtype=np.int32)
SMALL_MAP[10:18, 15:25] = 0
SMALL_MAP[27:, :] = 0
# Water cells near the island, a few cells apart.
SMALL_SOURCES = [(8, 12), (20, 28)]
# Parameters that spread a few hundred particles over the small map in a few dozen steps.
SMALL_SCENARIO = {"dt": 1.0, "flow": 3.0, "fuel": 400, "gamma": 1.0, "kc": 1.0, "kw": 0.5}


@pytest.fixture
def small_map():
    return SMALL_MAP.copy()


@pytest.fixture
def small_map_file(tmp_path):
    path = tmp_path / "small.csv"
    path.write_text("".join(",".join(str(v) for v in row) + "\n" for row in SMALL_MAP))
    return path


@pytest.fixture
def closed_port():
    """A local TCP port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
