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


@pytest.fixture(scope="session")
def still(tmp_path_factory):
    """Currents of still water over the bundled Saronic Gulf map, eight hours from START of
    ``release_support``: particles stay where they are released."""
    from kelvane_lab.forcing import samples

    from .release_support import START

    folder = tmp_path_factory.mktemp("still")
    path = folder / "still.nc"
    return str(
        samples.write_cmems_currents(
            path, samples.saronic_box(), START, 8, samples.uniform(0.0, 0.0)
        )
    )


@pytest.fixture(scope="session")
def drift_fields(tmp_path_factory):
    """Currents of eight hourly records from START: eastward and the same everywhere (the
    columns' drift is then the same on the particles' row: a step back undoes a step forward
    to the rounding), and eastward sheared in latitude with a northward part (the drift changes
    along the path)."""
    from kelvane_lab.forcing import samples

    from .release_support import START

    folder = tmp_path_factory.mktemp("drift_fields")
    box = samples.saronic_box()
    return {
        "uniform": str(
            samples.write_cmems_currents(
                folder / "uniform.nc", box, START, 8, samples.uniform(0.25, 0.0)
            )
        ),
        "sheared": str(
            samples.write_cmems_currents(
                folder / "sheared.nc",
                box,
                START,
                8,
                samples.latitude_shear(0.2, 2.0, reference_lat=37.7, north=0.05),
            )
        ),
    }
