"""The NetCDF files that kelvane writes pass the IOOS compliance checker: its CF 1.8 check with
no error and no warning, and its ACDD 1.3 check with no high- or medium-priority failure but
the two that kelvane's files cannot meet honestly (see ``acdd_exceptions``).

The files are one table, ``FILES``: a new file is one more row (the command that writes it, the
file, and whether it covers real times).
"""

import json
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.scenarios.outputs.cf import VARIABLES
from typer.testing import CliRunner

pytest.importorskip("compliance_checker")

START = "2024-07-01T00:00"
FORCING = ["--currents", "FORCING/cmems_currents.nc", "--winds", "FORCING/era5_winds.nc"]
WINDOW = ["--start", START, "--duration", "3h"]


@dataclass(frozen=True)
class Written:
    """A NetCDF file kelvane writes: the command line (FORCING stands for the sample forcing's
    folder), the file in the output directory, and whether it covers real times."""

    command: tuple[str, ...]
    file: str
    real_time: bool


FILES = {
    "run": Written(
        ("run", "saronic_gulf", "--steps", "10", "--animation", "none"), "run.nc", False
    ),
    "run-on-forcing": Written(
        ("run", "saronic_gulf", *FORCING, *WINDOW, "--animation", "none"), "run.nc", True
    ),
    "trajectories": Written(
        ("run", "saronic_gulf", *FORCING, *WINDOW, "--animation", "none"), "trajectories.nc", True
    ),
    "ensemble": Written(
        ("ensemble", "saronic_gulf", "-n", "2", "--steps", "10"), "ensemble.nc", False
    ),
    "ensemble-on-forcing": Written(
        ("ensemble", "saronic_gulf", "-n", "2", *FORCING, *WINDOW), "ensemble.nc", True
    ),
    "ensemble-on-forecast-members": Written(
        (
            "ensemble", "saronic_gulf", "-n", "3", "--currents", "FORCING/cmems_currents.nc",
            "--winds", "FORCING/era5_members.nc", "--start", START, "--duration", "2h",
            "--windage", "0.02,0.04", "--diffusivity", "0.5,2",
        ),
        "ensemble.nc",
        True,
    ),
}  # fmt: skip

# ACDD asks for these of a file's time coverage, which needs real times: a run or an ensemble
# without forcing counts model steps only, and states none rather than invent a date.
TIME_COVERAGE = (
    "time_coverage_start",
    "time_coverage_end",
    "time_coverage_duration",
    "time_coverage_resolution",
)


def checker_report(path: Path, test: str, tmp_path: Path) -> dict:
    checker = Path(sys.executable).with_name("compliance-checker")
    report = tmp_path / f"{path.stem}-{test.replace(':', '')}.json"
    subprocess.run(
        [str(checker), "--test", test, "-f", "json_new", "-o", str(report), str(path)],
        capture_output=True,
        check=False,
        timeout=300,
    )
    return json.loads(report.read_text())[str(path)][test]


def findings(report: dict) -> list[str]:
    """Each high- and medium-priority failure: ``name: message``."""
    return [
        f"{item['name']}: {message}"
        for level in ("high_priorities", "medium_priorities")
        for item in report[level]
        for message in item["msgs"]
    ]


def acdd_exceptions(path: Path, real_time: bool) -> set[str]:
    """The ACDD findings a kelvane file is allowed: a standard name for the variables of
    kelvane's own quantities (particles per cell, probabilities over members, arrival steps...),
    for which the CF table has none and CF 1.8 refuses a name outside it; and the time coverage
    of a file without real times."""
    import netCDF4

    with netCDF4.Dataset(path) as nc:
        names = list(nc.variables)
    allowed = {
        f'variable "{name}" missing the following attributes:: standard_name'
        for name in names
        if name in VARIABLES and VARIABLES[name].standard_name is None
    }
    if not real_time:
        allowed |= {f"Global Attributes: {name} not present" for name in TIME_COVERAGE}
    return allowed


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


@pytest.fixture(scope="module")
def written_files(forcing, tmp_path_factory):
    """Each file of ``FILES``, written once for both checks."""
    made: dict[str, Path] = {}

    def write(key: str) -> Path:
        if key not in made:
            entry = FILES[key]
            out = tmp_path_factory.mktemp(key) / "out"
            args = [a.replace("FORCING", str(forcing)) for a in entry.command]
            result = CliRunner().invoke(app, [*args, "--source", "64,84", "--out", str(out)])
            assert result.exit_code == 0, result.output
            made[key] = out / entry.file
        return made[key]

    return write


@pytest.mark.parametrize("key", list(FILES))
def test_written_netcdf_passes_the_cf_check(written_files, tmp_path, key):
    report = checker_report(written_files(key), "cf:1.8", tmp_path)
    assert findings(report) == []
    assert report["high_count"] == 0
    assert report["medium_count"] == 0


@pytest.mark.parametrize("key", list(FILES))
def test_written_netcdf_passes_the_acdd_check(written_files, tmp_path, key):
    path = written_files(key)
    report = checker_report(path, "acdd:1.3", tmp_path)
    allowed = acdd_exceptions(path, FILES[key].real_time)
    assert [finding for finding in findings(report) if finding not in allowed] == []
