"""Fixtures shared by the tests of the kelvane module."""

from pathlib import Path

import numpy as np
import pytest

DATA_DIR = Path(__file__).parent / "data"


@pytest.fixture
def data_dir() -> Path:
    """Directory of the small map files used by the tests."""
    return DATA_DIR


@pytest.fixture
def write_map(tmp_path):
    """Writes a map to a file (bytes as given, no newline translation) and returns its path."""

    def write(content, name="map.csv"):
        path = tmp_path / name
        if isinstance(content, np.ndarray):
            content = "".join(",".join(str(v) for v in row) + "\n" for row in content)
        path.write_bytes(content.encode())
        return path

    return write


@pytest.fixture
def island():
    """60 x 60 map whose only visitable cells are the 20 x 20 block of rows and columns 20..39.

    Moving particles only enter code-1 cells, a spawn on a code-0 cell is put back on its
    source and sources lie in the block, so no particle ever leaves this map and every spawn
    lands inside it.
    """
    codes = np.zeros((60, 60), dtype=np.int32)
    codes[20:40, 20:40] = 1
    return codes


def cell_counts(positions, rows, cols):
    """Particles per cell, a position's cell being both coordinates truncated toward zero."""
    cells = np.trunc(positions).astype(np.int64)
    counts = np.zeros((rows, cols), dtype=np.int64)
    np.add.at(counts, (cells[0], cells[1]), 1)
    return counts


@pytest.fixture(name="cell_counts")
def cell_counts_fixture():
    return cell_counts
