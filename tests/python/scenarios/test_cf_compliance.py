"""The NetCDF files that kelvane writes pass the IOOS compliance checker's CF 1.8 check with no
error and no warning: a run on the simulator's own fields, a run on forcing and an ensemble."""

import json
import subprocess
import sys
from pathlib import Path

import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from typer.testing import CliRunner

pytest.importorskip("compliance_checker")

START = "2024-07-01T00:00"


def cf_report(path: Path, tmp_path: Path) -> dict:
    checker = Path(sys.executable).with_name("compliance-checker")
    report = tmp_path / f"{path.stem}.json"
    subprocess.run(
        [str(checker), "--test", "cf:1.8", "-f", "json_new", "-o", str(report), str(path)],
        capture_output=True,
        check=False,
        timeout=300,
    )
    return json.loads(report.read_text())[str(path)]["cf:1.8"]


@pytest.fixture(scope="module")
def forcing(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    result = CliRunner().invoke(app, ["samples", str(folder)])
    assert result.exit_code == 0, result.output
    # Winds of an ensemble forecast, two members along `number`.
    members = [samples.uniform(4.0, -2.0), samples.uniform(-1.0, 3.0)]
    box = samples.saronic_box()
    samples.write_era5_winds(folder / "era5_members.nc", box, START, 6, members)
    return folder


@pytest.mark.parametrize(
    ("command", "written"),
    [
        (["run", "saronic_gulf", "--steps", "10", "--animation", "none"], "run.nc"),
        (
            [
                "run", "saronic_gulf", "--currents", "FORCING/cmems_currents.nc", "--winds",
                "FORCING/era5_winds.nc", "--start", START, "--duration", "3h", "--animation",
                "none",
            ],
            "run.nc",
        ),
        (["ensemble", "saronic_gulf", "-n", "2", "--steps", "10"], "ensemble.nc"),
        (
            [
                "ensemble", "saronic_gulf", "-n", "3", "--currents", "FORCING/cmems_currents.nc",
                "--winds", "FORCING/era5_members.nc", "--start", START, "--duration", "2h",
                "--windage", "0.02,0.04", "--diffusivity", "0.5,2",
            ],
            "ensemble.nc",
        ),
    ],
    ids=["run", "run-on-forcing", "ensemble", "ensemble-on-forecast-members"],
)  # fmt: skip
def test_written_netcdf_passes_the_cf_check(forcing, tmp_path, command, written):
    out = tmp_path / "out"
    args = [a.replace("FORCING", str(forcing)) for a in command]
    result = CliRunner().invoke(app, [*args, "--source", "64,84", "--out", str(out)])
    assert result.exit_code == 0, result.output
    report = cf_report(out / written, tmp_path)
    problems = [
        f"{item['name']}: {'; '.join(item['msgs'])}"
        for level in ("high_priorities", "medium_priorities")
        for item in report[level]
        if item["msgs"]
    ]
    assert problems == []
    assert report["high_count"] == 0
    assert report["medium_count"] == 0
