"""Runs on real currents and winds: `run` and `kelvane run` with forcing files in the products'
layouts drift the spill by the forcing's velocities, in real time, and refuse what cannot run
with a one-line error naming the setting or the file."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.scenarios import Scenario, ScenarioError, Variation, ensemble, plan_members, run
from kelvane_lab.scenarios.settings.scenario import load_scenario_map
from typer.testing import CliRunner

from .scenario_support import SMALL_MAP

START = "2026-03-01T00:00"
# Water cells of the bundled Saronic Gulf map with open water for 7 rows around them and 20
# columns east: the drifts below never reach a coast.
SOURCES = [(72, 140), (76, 44)]


@pytest.fixture(scope="module")
def forcing_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    box = samples.saronic_box()
    return {
        "still": samples.write_cmems_currents(
            folder / "still.nc", box, START, 8, samples.uniform(0.0, 0.0)
        ),
        "east": samples.write_cmems_currents(
            folder / "east.nc", box, START, 8, samples.uniform(0.25, 0.0)
        ),
        "hycom": samples.write_hycom_currents(
            folder / "hycom.nc", box, START, 8, samples.uniform(0.0, -0.2)
        ),
        "winds": samples.write_era5_winds(
            folder / "winds.nc", box, START, 8, samples.uniform(5.0, 0.0)
        ),
    }


def forced(files, **settings):
    base = {
        "sources": SOURCES,
        "start": START,
        "duration": "6h",
        "step": "30min",
        "diffusivity": 0.0,
        "release_rate": 0.0,
        "every": 1,
    }
    return run(bundled_map_path("saronic_gulf"), currents=files, **{**base, **settings})


def column_shift(ds):
    """Mean shift of the particles along the columns since the start, in cells."""
    first = ds["particle_col"].isel(step=0).dropna("particle").values
    last = ds["particle_col"].isel(step=-1).values[: first.size]
    return last - first


def test_an_eastward_current_moves_the_spill_east_by_speed_times_time(forcing_files):
    ds = forced(forcing_files["east"])
    path = bundled_map_path("saronic_gulf")
    georef = load_georef(path, ds["cell_code"].shape)
    _, width = cell_sizes(georef)
    # 0.25 m/s for 6 hours is 5.4 km: about 5.8 cells of some 0.93 km.
    for k, (row, _) in enumerate(SOURCES):
        assert column_shift(ds)[k] == pytest.approx(0.25 * 6 * 3600 / width[row], rel=0.02)
    times = ds["time"].values
    assert times[0] == np.datetime64(START)
    assert times[-1] == np.datetime64("2026-03-01T06:00")
    assert ds.attrs["forcing"] == "currents"
    assert "east.nc" in ds.attrs["currents_files"]


def test_windage_adds_its_share_of_the_wind(forcing_files):
    still = forced(forcing_files["still"], winds=forcing_files["winds"], windage=0.03)
    east = forced(forcing_files["east"], winds=forcing_files["winds"], windage=0.03)
    # 3 % of 5 m/s is 0.15 m/s: the still water drifts east at 0.15 m/s, the current adds 0.25.
    np.testing.assert_allclose(column_shift(east), column_shift(still) * 0.4 / 0.15, rtol=0.02)
    assert column_shift(still).min() > 2.0


def test_a_southward_hycom_current_moves_the_spill_south(forcing_files):
    ds = forced(forcing_files["hycom"])
    first = ds["particle_row"].isel(step=0).dropna("particle").values
    last = ds["particle_row"].isel(step=-1).values[: first.size]
    # 0.2 m/s south for 6 h is 4.3 km, rows of 1/120 degree (0.93 km): 4.66 rows.
    np.testing.assert_allclose(last - first, 0.2 * 6 * 3600 / (111_195.08 / 120), rtol=0.01)


def test_the_same_forced_run_twice_gives_the_same_arrays(forcing_files):
    one = forced(forcing_files["east"], diffusivity=5.0, release_rate=20.0)
    two = forced(forcing_files["east"], diffusivity=5.0, release_rate=20.0)
    assert one["particles"].values[-1] > 2
    for name in ("particle_row", "particle_col", "particle_count", "arrival_step"):
        np.testing.assert_array_equal(one[name].values, two[name].values)
    reached = np.isfinite(one["arrival_step"].values)
    assert (np.isnat(one["arrival_time"].values) == ~reached).all()


def test_the_command_runs_on_forcing_and_writes_real_times(forcing_files, tmp_path):
    out = tmp_path / "out"
    args = [
        "run", "saronic_gulf", "--source", "72,140", "--currents", str(forcing_files["east"]),
        "--winds", str(forcing_files["winds"]), "--start", START, "--duration", "3h",
        "--step", "15min", "--out", str(out), "--animation", "none",
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "run.nc") as written:
        assert written["time"].values[-1] == np.datetime64("2026-03-01T03:00")
        assert "since" in written["time"].encoding["units"]
        assert written.attrs["step_seconds"] == 900.0
    summary = json.loads((out / "summary.json").read_text())["forcing"]
    assert summary["start"] == "2026-03-01T00:00:00"
    assert summary["windage"] == 0.03
    assert "east.nc" in summary["currents"]["files"]
    assert summary["currents"]["variables"] == "uo, vo"
    assert "u10, v10" in summary["winds"]["variables"]


@pytest.mark.parametrize(
    ("map_", "settings", "message"),
    [
        (SMALL_MAP, {}, "currents and winds need a georeferenced map"),
        (None, {"start": None}, "a run on forcing needs start"),
        (
            None,
            {"duration": "5h", "step": "2h"},
            r"duration must be a whole number of time steps \(step 2h\), got 5h",
        ),
        (
            None,
            {"duration": "2d"},
            "records end at 2026-03-01T07:00.*, 41 h before the window.s end",
        ),
        (None, {"step": "soon"}, "step not a length of time: 'soon'"),
        (None, {"start": "March"}, "start must be a time in ISO 8601"),
    ],
)
def test_what_cannot_run_on_forcing_is_refused(forcing_files, map_, settings, message):
    def attempt():
        if map_ is None:
            return forced(forcing_files["east"], **settings)
        return run(map_, currents=forcing_files["east"], start=START, duration="1h")

    with pytest.raises(ScenarioError, match=message):
        attempt()


def test_forcing_settings_without_forcing_are_refused(small_map):
    with pytest.raises(ScenarioError, match="windage applies to runs on currents or winds"):
        run(small_map, steps=1, windage=0.1)


ENSEMBLE = {
    "members": 4,
    "seed": 7,
    "sources": SOURCES,
    "start": START,
    "duration": "3h",
    "step": "30min",
    "diffusivity": 2.0,
    "release_rate": 20.0,
    "jitter": 1,
}


def test_an_ensemble_on_forcing_reduces_its_members_forced_runs(forcing_files):
    path = bundled_map_path("saronic_gulf")
    files = {"currents": forcing_files["east"], "winds": forcing_files["winds"]}
    one = ensemble(path, workers=1, **files, **ENSEMBLE)
    two = ensemble(path, workers=2, **files, **ENSEMBLE)
    for name in ("probability_any", "probability_end", "arrival_median", "member_particles"):
        np.testing.assert_array_equal(one[name].values, two[name].values)
    base = Scenario(sources=tuple(SOURCES))
    plans = plan_members(load_scenario_map(path), base, Variation(jitter=1), 4, 7)
    settings = {
        k: v for k, v in ENSEMBLE.items() if k not in ("members", "seed", "sources", "jitter")
    }
    ever = [
        (run(path, plan, every=1, **files, **settings)["particle_count"].values > 0).any(axis=0)
        for plan in plans
    ]
    np.testing.assert_array_equal(one["probability_any"].values, np.mean(ever, axis=0))
    assert one.attrs["step_seconds"] == 1800.0
    assert one.attrs["steps"] == 6


def test_an_ensemble_on_forcing_refuses_ranges_of_the_invented_fields(forcing_files):
    with pytest.raises(ScenarioError, match="kw_range does not apply to runs on currents"):
        ensemble(
            bundled_map_path("saronic_gulf"),
            currents=forcing_files["east"],
            kw_range=(0.1, 0.2),
            **ENSEMBLE,
        )


def test_the_ensemble_command_runs_on_forcing(forcing_files, tmp_path):
    out = tmp_path / "out"
    args = [
        "ensemble", "saronic_gulf", "-n", "3", "--source", "72,140", "--currents",
        str(forcing_files["east"]), "--start", START, "--duration", "2h", "--out", str(out),
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "ensemble.nc") as written:
        assert written.attrs["forcing"] == "currents"
        assert written.attrs["steps"] == 12


@pytest.mark.parametrize(
    ("currents", "extra", "message"),
    [
        ("text.nc", [], "text.nc: "),
        ("no_velocity.nc", [], "no_velocity.nc: "),
        ("east", ["--duration", "9h"], "east.nc: the records end at"),
        ("east", ["--windage", "-1"], "--windage must be a finite number, at least 0, got -1"),
        (
            "east",
            ["--step", "7min"],
            "--duration must be a whole number of time steps (--step 7min), got 3h",
        ),
        ("east", ["--steps", "5"], "--steps does not apply to runs on --currents or --winds"),
    ],
)
def test_the_command_refuses_bad_forcing_in_one_line_and_writes_nothing(
    forcing_files, tmp_path, currents, extra, message
):
    (tmp_path / "text.nc").write_text("not a NetCDF file\n")
    xr.Dataset({"temperature": (("lat", "lon"), np.zeros((2, 2)))}).to_netcdf(
        tmp_path / "no_velocity.nc"
    )
    path = forcing_files[currents] if currents in forcing_files else tmp_path / currents
    out = tmp_path / "out"
    args = [
        "run", "saronic_gulf", "--source", "72,140", "--currents", str(path), "--start", START,
        "--duration", "3h", *extra, "--out", str(out),
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 2, result.output
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert not out.exists()
