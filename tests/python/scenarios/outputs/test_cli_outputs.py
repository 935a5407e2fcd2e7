"""The kelvane command's outputs: the documented files of run and ensemble, --help on every
command, and a one-line hint when the analysis extra is missing."""

import json
import subprocess
import sys

import imageio.v3 as iio
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from typer.testing import CliRunner

from ..scenario_support import ENSEMBLE_FILES

RUN_FILES = ["animation.gif", "final.png", "run.nc", "summary.json"]


def test_run_writes_summary_png_animation_and_netcdf(small_map_file, tmp_path):
    out = tmp_path / "run"
    args = ["run", str(small_map_file), "-s", "3,3", "-s", "20,30", "--steps", "12", "--every", "4"]
    result = CliRunner().invoke(app, [*args, "--fuel", "80", "--out", str(out)])
    assert result.exit_code == 0, result.output
    assert sorted(p.name for p in out.iterdir()) == RUN_FILES
    summary = json.loads((out / "summary.json").read_text())
    assert summary["sources"] == [[3, 3], [20, 30]]
    assert f"particles in flight: {summary['particles_in_flight']}" in result.stdout
    frames = iio.imread(out / "animation.gif", index=None)
    assert frames.shape[0] == 4  # steps 0, 4, 8, 12
    with xr.open_dataset(out / "run.nc") as ds:
        assert ds.attrs["Conventions"] == "CF-1.11, ACDD-1.3"
        assert ds.attrs["source_fuel"] == 80
        assert ds["step"].values.tolist() == [0, 4, 8, 12]


def test_run_without_animation_writes_the_other_files(small_map_file, tmp_path):
    out = tmp_path / "run"
    args = ["run", str(small_map_file), "-s", "3,3", "--steps", "6", "--animation", "none"]
    result = CliRunner().invoke(app, [*args, "--out", str(out)])
    assert result.exit_code == 0, result.output
    assert sorted(p.name for p in out.iterdir()) == ["final.png", "run.nc", "summary.json"]


def test_ensemble_writes_maps_netcdf_and_summary(small_map_file, tmp_path):
    out = tmp_path / "ens"
    args = ["ensemble", str(small_map_file), "-n", "3", "--seed", "4", "--steps", "10"]
    result = CliRunner().invoke(app, [*args, "--kw-range", "0.2,0.6", "--out", str(out)])
    assert result.exit_code == 0, result.output
    assert sorted(p.name for p in out.iterdir()) == ENSEMBLE_FILES
    summary = json.loads((out / "summary.json").read_text())
    assert summary["members"] == 3
    assert summary["variation"]["kw_range"] == [0.2, 0.6]
    with xr.open_dataset(out / "ensemble.nc") as ds:
        assert ds.sizes["member"] == 3
        assert ds.attrs["master_seed"] == 4


@pytest.mark.parametrize("command", [[], ["run"], ["ensemble"], ["map"]])
def test_every_command_has_help(command):
    result = CliRunner().invoke(app, [*command, "--help"])
    assert result.exit_code == 0
    assert "Usage: kelvane" in result.stdout


def test_missing_extra_gives_one_line_naming_it():
    # typer blocked as if the analysis extra were not installed.
    code = (
        "import sys; sys.modules['typer'] = None\n"
        "from kelvane_lab.cli import main\n"
        "main(['--help'])"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=False
    )
    assert result.returncode == 1
    assert result.stderr.strip().splitlines() == [
        "kelvane: the command-line tool needs the analysis extra (typer is missing): "
        "pip install 'kelvane[analysis]'"
    ]
