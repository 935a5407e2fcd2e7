"""Small maps for the scenario and ensemble tests.

They need the analysis extra, which scripts/test.sh and scripts/sanitize.sh install; without it
they are skipped.
"""

import socket

import pytest

from .scenario_support import SMALL_MAP

try:
    import typer  # noqa: F401
    import xarray  # noqa: F401
except ImportError:
    collect_ignore_glob = ["test_*.py"]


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
