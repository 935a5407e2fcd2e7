"""Every value a user can give the settings of a run on forcing gets a clear answer: `kelvane run`
and `kelvane ensemble` on currents and winds, with one setting set to a hostile or careless
value, either run with the right result (a start with an offset is taken in UTC) or fail with one
`kelvane: error:` line naming the setting, no traceback and no output folder; the window of a
run (its start, duration and step together) is checked before anything is read."""

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import ScenarioError, ensemble, run
from kelvane_lab.scenarios.settings.forcing import ForcingOptions
from typer.testing import CliRunner

from .scenario_support import write_saronic_croco

START = "2026-03-01T00:00"
ORIGIN = "2026-02-28T00:00"


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Eight hourly records from START of an eastward current and an eastward wind, and a CROCO
    history whose times count from ORIGIN (given by --time-origin)."""
    folder = tmp_path_factory.mktemp("forcing")
    box = samples.saronic_box()
    croco, croco_grid = write_saronic_croco(folder, ORIGIN, START)
    return {
        "currents": samples.write_cmems_currents(
            folder / "east.nc", box, START, 8, samples.uniform(0.25, 0.0)
        ),
        "winds": samples.write_era5_winds(
            folder / "winds.nc", box, START, 8, samples.uniform(5.0, 0.0)
        ),
        "croco": croco,
        "croco_grid": croco_grid,
    }


def base(command, files):
    """A valid run (or ensemble of two members) on forcing; the settings after it override."""
    head = (
        ["run", "saronic_gulf", "--animation", "none"]
        if command == "run"
        else ["ensemble", "saronic_gulf", "-n", "2", "--workers", "1"]
    )
    return [
        *head, "--source", "72,140", "--currents", str(files["currents"]), "--winds",
        str(files["winds"]), "--start", START, "--duration", "3h", "--step", "30min",
    ]  # fmt: skip


# (command, the settings, the option the error names, what else it says)
REFUSED = [
    # Windows in time that do not fit datetime64[ns], or take no step.
    ("run", ["--duration", "5000000h"], "--duration", "ends past 2261-12-31"),
    ("run", ["--duration", "0.0001s"], "--duration", "shorter than one time step"),
    ("run", ["--step", "10000000d"], "--duration", "shorter than one time step (--step 10000000d)"),
    ("run", ["--step", "1e23s", "--duration", "6h"], "--step", "not a length of time"),
    ("ensemble", ["--step", "10000000d"], "--duration", "a run takes at least one"),
    ("run", ["--duration", "100000d", "--step", "1s"], "--duration", "more than the 10,000,000"),
    ("run", ["--step", "0.0000000004s", "--duration", "0.000000004s"], "--step", "at least 1 ns"),
    ("run", ["--step", "7min"], "--duration", "a whole number of time steps (--step 7min)"),
    ("run", ["--duration", "3.001h"], "--duration", "a whole number of time steps (--step 30min)"),
    ("run", ["--start", "2261-12-31T23:00"], "--duration", "ends past 2261-12-31 (UTC)"),
    # 2261-12-31T23:00 in UTC: it starts in range, and ends past it.
    ("run", ["--start", "2262-01-01T02:00+03:00"], "--duration", "+03:00 ends past 2261-12-31"),
    # Start times outside the years datetime64[ns] holds, or no time at all.
    ("run", ["--start", "2609-01-20T02:34:33"], "--start", "from 1678-01-01 to 2261-12-31"),
    ("run", ["--start", "0001-01-01"], "--start", "from 1678-01-01 to 2261-12-31"),
    ("run", ["--start", "1677-12-31T23:59"], "--start", "from 1678-01-01 to 2261-12-31"),
    ("run", ["--start", "9999-12-31T23:00-05:00"], "--start", "from 1678-01-01 to 2261-12-31"),
    ("ensemble", ["--start", "2609-01-20"], "--start", "from 1678-01-01 to 2261-12-31"),
    ("run", ["--start", "soon"], "--start", "must be a time in ISO 8601"),
    ("run", ["--time-origin", "0001-01-01"], "--time-origin", "from 1678-01-01 to 2261-12-31"),
    # The physical settings: finite and within their ranges, single values and ranges.
    ("run", ["--windage", "1e308"], "--windage", "must lie from 0 to 0.2"),
    ("run", ["--windage", "5"], "--windage", "must lie from 0 to 0.2"),
    ("run", ["--windage", "0.21"], "--windage", "must lie from 0 to 0.2"),
    ("run", ["--current-factor", "1e308"], "--current-factor", "must lie from 0 to 10"),
    ("run", ["--current-factor", "11"], "--current-factor", "must lie from 0 to 10"),
    ("run", ["--diffusivity", "1e308"], "--diffusivity", "must lie from 0 to 10000"),
    ("run", ["--diffusivity", "1e10"], "--diffusivity", "must lie from 0 to 10000"),
    ("run", ["--diffusivity", "1e300"], "--diffusivity", "must lie from 0 to 10000"),
    ("run", ["--diffusivity", "nan"], "--diffusivity", "must be a finite number"),
    ("ensemble", ["--windage", "0,1e308"], "--windage", "from 0 to 0.2 at both ends"),
    ("ensemble", ["--current-factor", "0,1e308"], "--current-factor", "from 0 to 10 at both"),
    ("ensemble", ["--diffusivity", "0,1e308"], "--diffusivity", "from 0 to 10000 at both"),
    ("ensemble", ["--diffusivity", "1e308"], "--diffusivity", "must lie from 0 to 10000"),
    ("ensemble", ["--windage", "0.3,0.1"], "--windage", "from 0 to 0.2 at both ends"),
    ("ensemble", ["--windage", "0.1,0.05"], "--windage", "low end 0.1 is above its high end"),
    # The release: no more particles than a run's sources can emit.
    ("run", ["--release-rate", "1e308"], "--release-rate", "at most 2147483647 particles"),
    ("ensemble", ["--release-rate", "1e308"], "--release-rate", "at most 2147483647 particles"),
    (
        "run",
        ["--release-rate", "2e9", "--step", "3h"],
        "--release-rate",
        "releases 6,000,000,000 particles per step from each source",
    ),
    # Forcing files given as URLs: remote reads are refused before anything is tried.
    *(
        (command, [flag, url], flag, "remote reads are not supported; download the file first")
        for command, flag, url in [
            ("run", "--currents", "http://127.0.0.1:9/east.nc"),
            ("run", "--winds", "https://127.0.0.1:9/winds.nc"),
            ("run", "--waves", "s3://bucket/waves.nc"),
            ("run", "--grid", "ftp://127.0.0.1:9/grid.nc"),
            ("ensemble", "--currents", "HTTPS://127.0.0.1:9/east.nc"),
            ("ensemble", "--winds", "file:///tmp/winds.nc"),
        ]
    ),
]


@pytest.mark.parametrize(
    ("command", "settings", "option", "message"),
    [pytest.param(*case, id=f"{case[0]} {' '.join(case[1])}") for case in REFUSED],
)
def test_a_hostile_value_is_refused_in_one_line_naming_its_option(
    files, tmp_path, command, settings, option, message
):
    out = tmp_path / "out"
    result = CliRunner().invoke(app, [*base(command, files), *settings, "--out", str(out)])
    assert result.exit_code != 0, result.output
    assert result.exception is None or isinstance(result.exception, SystemExit), repr(
        result.exception
    )
    assert "Traceback" not in result.output
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"kelvane: error: {option} "), lines[0]
    assert message in lines[0]
    assert not out.exists()


def run_times(out):
    with xr.open_dataset(out / "run.nc") as ds:
        return ds["time"].values, dict(ds.attrs)


def forced(files, **settings):
    """A run through the Python function on the currents and winds (the settings override)."""
    given = {
        "sources": [(72, 140)],
        "currents": files["currents"],
        "winds": files["winds"],
        "start": START,
        "duration": "1h",
        "step": "30min",
        **settings,
    }
    return run(bundled_map_path("saronic_gulf"), **given)


# (the settings of a run, its first and last times, its steps)
ACCEPTED = [
    # A start with an offset is converted to UTC; one without is UTC.
    ({"start": "2026-03-01T03:00+03:00"}, START, "2026-03-01T01:00", 2),
    ({"start": "2026-02-28T21:00-03:00"}, START, "2026-03-01T01:00", 2),
    ({"start": "2026-03-01T00:00Z"}, START, "2026-03-01T01:00", 2),
    ({"start": "2026-03-01T01:00"}, "2026-03-01T01:00", "2026-03-01T02:00", 2),
    # The bounds of the physical settings are in their ranges.
    ({"windage": 0.2, "current_factor": 10.0, "diffusivity": 1e4}, START, None, 2),
    # A duration within a billionth of a step of a whole number of steps: one step.
    ({"step": "21600.0000001s", "duration": "6h"}, START, "2026-03-01T06:00:00.0000001", 1),
    ({"step": "6min", "duration": "0.1h"}, START, "2026-03-01T00:06", 1),
]


@pytest.mark.parametrize(
    ("settings", "first", "last", "steps"),
    [pytest.param(*case, id=" ".join(f"{k}={v}" for k, v in case[0].items())) for case in ACCEPTED],
)
def test_a_careful_value_runs_with_the_right_times(files, settings, first, last, steps):
    ds = forced(files, **settings)
    times = ds["time"].values
    assert times[0] == np.datetime64(first)
    if last is not None:
        assert times[-1] == np.datetime64(last)
    assert ds.attrs["steps"] == steps
    assert ds.attrs["start"] == str(np.datetime64(first, "s"))


def test_the_command_takes_a_start_with_an_offset_in_utc(files, tmp_path):
    out = tmp_path / "out"
    settings = ["--start", "2026-03-01T03:00+03:00", "--duration", "1h"]
    result = CliRunner().invoke(app, [*base("run", files), *settings, "--out", str(out)])
    assert result.exit_code == 0, result.output
    times, attrs = run_times(out)
    assert times[0] == np.datetime64(START)
    assert times[-1] == np.datetime64("2026-03-01T01:00")
    assert attrs["start"] == "2026-03-01T00:00:00"


def test_an_ensemble_takes_a_start_with_an_offset_in_utc(files):
    ds = ensemble(
        bundled_map_path("saronic_gulf"),
        members=2,
        workers=1,
        sources=[(72, 140)],
        currents=files["currents"],
        start="2026-03-01T05:30+05:30",
        duration="1h",
        step="30min",
        windage=(0.0, 0.2),
    )
    assert ds.attrs["start"] == "2026-03-01T00:00:00"
    assert ds.attrs["steps"] == 2
    assert list(ds.attrs["windage_range"]) == [0.0, 0.2]


@pytest.mark.parametrize("origin", [ORIGIN, "2026-02-28T03:00+03:00", "2026-02-27T14:00-10:00"])
def test_the_time_origin_is_taken_in_utc(files, origin):
    ds = run(
        bundled_map_path("saronic_gulf"),
        sources=[(72, 140)],
        currents=files["croco"],
        grid=files["croco_grid"],
        time_origin=origin,
        start=START,
        duration="1h",
        step="30min",
    )
    assert ds.attrs["currents_time_origin"].startswith("2026-02-28T00:00:00")
    assert ds["time"].values[0] == np.datetime64(START)


@pytest.mark.parametrize(
    ("settings", "message"),
    [
        ({"currents": "https://127.0.0.1:9/east.nc"}, "currents cannot read 'https://"),
        ({"winds": ["WINDS", "s3://bucket/winds.nc"]}, "winds cannot read 's3://bucket/"),
        ({"windage": (0.0, 1e308)}, "windage must lie from 0 to 0.2 at both ends"),
        ({"release_rate": 1e308}, "release_rate must be at most 2147483647 particles per hour"),
        ({"start": "2609-01-20T02:34:33"}, "start must lie from 1678-01-01 to 2261-12-31"),
        ({"duration": "0.0001s"}, "duration 0.0001s is shorter than one time step"),
    ],
)
def test_the_python_functions_refuse_the_same_values(files, settings, message):
    settings = {
        name: [files["winds"] if v == "WINDS" else v for v in value]
        if isinstance(value, list)
        else value
        for name, value in settings.items()
    }
    base_settings = {
        "sources": [(72, 140)],
        "currents": files["currents"],
        "start": START,
        "duration": "3h",
        "step": "30min",
    }
    with pytest.raises(ScenarioError, match=message):
        run(bundled_map_path("saronic_gulf"), **{**base_settings, **settings})


@pytest.mark.parametrize(
    ("start", "duration", "step", "steps", "end"),
    [
        (START, "3h", "30min", 6, "2026-03-01T03:00"),
        # Decimal lengths round off within a billionth of a step.
        (START, "0.3h", "6min", 3, "2026-03-01T00:18"),
        (START, "1.1s", "0.1s", 11, "2026-03-01T00:00:01.1"),
        # The last day a run's times reach.
        ("2261-12-31T00:00", "23h", "1h", 23, "2261-12-31T23:00"),
        ("1678-01-01T00:00", "1d", "1h", 24, "1678-01-02T00:00"),
        ("2026-03-01T12:00+12:00", "1h", "1h", 1, "2026-03-01T01:00"),
    ],
)
def test_the_window_is_whole_steps_from_the_start_in_utc(start, duration, step, steps, end):
    window = ForcingOptions(start=start, duration=duration, step=step).window()
    assert window.steps == steps
    assert window.end == np.datetime64(end, "ns")
    assert window.start == np.datetime64(end, "ns") - np.timedelta64(
        steps * round(window.step * 1e9), "ns"
    )


@pytest.mark.parametrize(
    ("duration", "step", "message"),
    [
        # A duration a millionth of a step from whole steps is no longer taken for them.
        ("3.000001h", "1h", r"whole number of time steps \(step 1h\), got 3.000001h"),
        ("0.5s", "1s", "shorter than one time step"),
        ("2d", "1d", None),
    ],
)
def test_the_tolerance_of_whole_steps_cannot_swallow_a_duration(duration, step, message):
    options = ForcingOptions(start=START, duration=duration, step=step)
    if message is None:
        assert options.window().steps == 2
        return
    with pytest.raises(ScenarioError, match=message):
        options.window()
