"""The NetCDF files that kelvane writes pass the IOOS compliance checker: its CF 1.11 check with
no error and no warning, and its ACDD 1.3 check with no high- or medium-priority failure but
the two that kelvane's files cannot meet honestly (see ``acdd_exceptions``).

The files are one table, ``FILES``: a new file is one more row (the command that writes it, the
file, and whether it covers real times).

A checker that itself fails (an exception in one of its checks, a traceback, no report) fails
the test: a check that crashes reports nothing, so its silence is no pass.
"""

import json
import re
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


# What the checker prints when it fails itself: an exception in one of its checks (which it
# reports and goes on), or one that stops it.
CHECKER_TROUBLE = re.compile(r"Traceback|exceptions occurred|Error\b|error:", re.IGNORECASE)


@dataclass(frozen=True)
class CheckerRun:
    """One run of the compliance checker: its exit status, what it printed and its report (None
    when it wrote none)."""

    status: int
    output: str
    report: dict | None


def run_checker(path: Path, test: str, tmp_path: Path) -> CheckerRun:
    checker = Path(sys.executable).with_name("compliance-checker")
    report = tmp_path / f"{path.stem}-{test.replace(':', '')}.json"
    result = subprocess.run(
        [str(checker), "--test", test, "-v", "-f", "json_new", "-o", str(report), str(path)],
        capture_output=True,
        text=True,
        check=False,
        timeout=300,
    )
    written = json.loads(report.read_text())[str(path)][test] if report.is_file() else None
    return CheckerRun(result.returncode, result.stdout + result.stderr, written)


def checker_trouble(run: CheckerRun) -> list[str]:
    """Why a checker run cannot be trusted, empty when it ran every check: its exit status 2
    (checks that raised), any other but 0 (passed) and 1 (findings), what it printed from the
    first line about an exception or a traceback on (the checks that raised, their messages and
    stacks), or a missing report."""
    lines = run.output.splitlines()
    first = next((k for k, line in enumerate(lines) if CHECKER_TROUBLE.search(line)), len(lines))
    trouble = lines[first:]
    if run.status not in (0, 1):
        trouble.insert(0, f"exit status {run.status}")
    if run.report is None:
        trouble.append("no report written")
    return trouble


def checker_report(path: Path, test: str, tmp_path: Path) -> dict:
    run = run_checker(path, test, tmp_path)
    assert checker_trouble(run) == [], f"the {test} checker failed on {path}:\n{run.output}"
    assert run.report is not None
    return run.report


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
    for which the CF table has none and CF 1.11 refuses a name outside it; and the time coverage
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


def each_file(keys):
    """The keys as parameters, each file's tests in a group of their own: a parallel run writes
    the file once, on the worker that checks it."""
    return [pytest.param(key, marks=pytest.mark.xdist_group(f"netcdf-{key}")) for key in keys]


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


@pytest.mark.parametrize("key", each_file(FILES))
def test_written_netcdf_passes_the_cf_check(written_files, tmp_path, key):
    report = checker_report(written_files(key), "cf:1.11", tmp_path)
    assert findings(report) == []
    assert report["high_count"] == 0
    assert report["medium_count"] == 0


@pytest.mark.parametrize("key", each_file(FILES))
def test_written_netcdf_passes_the_acdd_check(written_files, tmp_path, key):
    path = written_files(key)
    report = checker_report(path, "acdd:1.3", tmp_path)
    allowed = acdd_exceptions(path, FILES[key].real_time)
    assert [finding for finding in findings(report) if finding not in allowed] == []


# Runs one checker through the checker's own suite, as its command does, and prints the check
# methods it has and those that raised.
EVERY_CHECK = """
import inspect, json, sys
from compliance_checker.suite import CheckSuite

path, test = sys.argv[1:]
suite = CheckSuite()
suite.load_all_available_checkers()
checks = [
    name
    for name, _ in inspect.getmembers(CheckSuite.checkers[test], inspect.isroutine)
    if name.startswith("check_")
]
_, errors = suite.run_all(suite.load_dataset(path), [test])[test]
print(json.dumps({"checks": checks, "errors": {name: str(e) for name, (e, _) in errors.items()}}))
"""


@pytest.mark.parametrize(
    "key", each_file(["run", "run-on-forcing", "ensemble", "ensemble-on-forcing"])
)
def test_the_cf_checker_runs_every_check_on_the_gridded_files(written_files, tmp_path, key):
    # The gridded files have a `component` dimension (the wind's row and column); its names are
    # a variable of their own, so that the checks of coordinate variables (numeric, monotonic)
    # run on them instead of raising.
    path = written_files(key)
    result = subprocess.run(
        [sys.executable, "-c", EVERY_CHECK, str(path), "cf:1.11"],
        capture_output=True,
        text=True,
        check=True,
        timeout=300,
    )
    ran = json.loads(result.stdout.splitlines()[-1])
    assert ran["errors"] == {}
    assert "check_coordinate_variables_strict_monotonicity" in ran["checks"]
    run = run_checker(path, "cf:1.11", tmp_path)
    assert (run.status, checker_trouble(run)) == (0, []), run.output


def test_a_checker_that_fails_itself_fails_the_check(tmp_path):
    """A check that raises (a string coordinate variable, which the CF checks of monotonic
    coordinates cannot take) and a file the checker cannot open are both refused."""
    import xarray as xr

    labelled = tmp_path / "labelled.nc"
    xr.Dataset(
        {"wind": ("component", [1.0, 2.0], {"long_name": "wind", "units": "1"})},
        coords={"component": ["row", "col"]},
        attrs={"Conventions": "CF-1.8"},
    ).to_netcdf(labelled, engine="netcdf4")
    raised = run_checker(labelled, "cf:1.11", tmp_path)
    assert raised.status == 2
    trouble = checker_trouble(raised)
    assert any("check_coordinate_variables_strict_monotonicity" in line for line in trouble)
    garbage = tmp_path / "garbage.nc"
    garbage.write_text("not a NetCDF file\n")
    unreadable = run_checker(garbage, "cf:1.11", tmp_path)
    assert unreadable.report is None
    assert "no report written" in checker_trouble(unreadable)
    assert any("Traceback" in line for line in checker_trouble(unreadable))
    with pytest.raises(AssertionError, match="checker failed"):
        checker_report(labelled, "cf:1.11", tmp_path)
