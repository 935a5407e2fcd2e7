"""Runs on currents on a C-grid: the command takes the currents' grid file (``--grid``) and the
date their times count from (``--time-origin``), refuses a CROCO file without that date in one
line naming ``--time-origin``, refuses both options without currents, and the run's attributes
say how the currents were read."""

import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import ScenarioError, run
from typer.testing import CliRunner

from .scenario_support import write_saronic_croco

START = "2024-07-01T00:00"
ORIGIN = "2024-06-30T00:00"


@pytest.fixture(scope="module")
def croco(tmp_path_factory):
    folder = tmp_path_factory.mktemp("croco")
    return write_saronic_croco(folder, ORIGIN, START)


def command(croco, out, *extra):
    history, _ = croco
    return [
        "run", "saronic_gulf", "--source", "72,140", "--currents", str(history), "--start",
        START, "--duration", "1h", "--step", "30min", "--out", str(out), *extra,
    ]  # fmt: skip


def test_the_command_runs_on_croco_currents_with_their_grid_and_time_origin(croco, tmp_path):
    history, grid = croco
    out = tmp_path / "out"
    result = CliRunner().invoke(
        app, command(croco, out, "--grid", str(grid), "--time-origin", ORIGIN)
    )
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "run.nc") as ds:
        assert ds.attrs["currents_files"] == str(history)
        assert ds.attrs["currents_grid_file"] == str(grid)
        assert ds.attrs["currents_time_origin"].startswith("2024-06-30T00:00:00")
        assert "averaged from their faces to the rho points" in ds.attrs["currents_staggering"]
        assert ds.attrs["currents_vertical_level"].startswith("s_rho = -0.25, the highest")


@pytest.mark.parametrize(
    ("extra", "message"),
    [
        (
            ["--grid", "{grid}"],
            "croco_his.nc: its time time counts 'second' from no date; give the date and time "
            "it counts from with --time-origin (ISO 8601, e.g. 2024-07-01T00:00)",
        ),
        (
            ["--time-origin", ORIGIN],
            "croco_his.nc: no lat_rho/lon_rho of the rho points; give the grid file with --grid",
        ),
    ],
    ids=["no time origin", "no grid file"],
)
def test_the_command_refuses_croco_currents_without_what_they_lack_in_one_line(
    croco, tmp_path, extra, message
):
    out = tmp_path / "out"
    extra = [part.format(grid=croco[1]) for part in extra]
    result = CliRunner().invoke(app, command(croco, out, *extra))
    assert result.exit_code == 2, result.output
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert not out.exists()


@pytest.mark.parametrize("name", ["grid", "time_origin"])
def test_the_grid_and_time_origin_without_currents_are_refused(croco, tmp_path, name):
    winds = samples.write_era5_winds(tmp_path / "winds.nc", samples.saronic_box(), START, 3)
    value = str(croco[1]) if name == "grid" else ORIGIN
    with pytest.raises(ScenarioError, match=f"^{name} is for currents; this run has none$"):
        run(
            bundled_map_path("saronic_gulf"),
            sources=[(72, 140)],
            winds=winds,
            start=START,
            duration="1h",
            step="30min",
            **{name: value},
        )
