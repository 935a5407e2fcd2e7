"""An ensemble on forcing states first arrival in hours after the first release and as UTC
times (ensemble.nc, summary.json), beside the steps it always stated; on a uniform eastward
current the arrival at a cell and at the coast a known distance east comes at the hour the
distance gives, to one step. A run on forcing's summary states its release and end in UTC."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.scenarios import ensemble, run, write_ensemble_outputs, write_run_outputs

from .strait_support import (
    COAST_COL,
    SOURCE,
    START,
    STEP_HOURS,
    expected_hours,
    settings,
    write_strait,
)

RELEASE = np.datetime64(START, "ns")


@pytest.fixture(scope="module")
def strait(tmp_path_factory):
    folder = tmp_path_factory.mktemp("strait")
    return (folder, *write_strait(folder))


@pytest.fixture(scope="module")
def written(strait):
    folder, path, currents = strait
    ds = ensemble(path, members=2, workers=1, **settings(currents))
    write_ensemble_outputs(ds, folder / "ensemble")
    return ds, folder / "ensemble"


@pytest.mark.parametrize("col", [SOURCE[1] + 4, SOURCE[1] + 10, COAST_COL])
def test_arrival_of_a_uniform_drift_is_at_the_hour_its_distance_gives(written, col):
    ds, _ = written
    hours = float(ds["arrival_median_hours"].values[SOURCE[0], col])
    expected = expected_hours(col)
    # The first step at or after the particle crosses into the cell.
    assert expected <= hours + 1e-9
    assert hours - expected <= STEP_HOURS + 1e-9
    # The same arrival in steps and as a UTC time.
    assert hours == pytest.approx(ds["arrival_median"].values[SOURCE[0], col] * STEP_HOURS)
    time = ds["arrival_median_time"].values[SOURCE[0], col]
    assert time == RELEASE + np.timedelta64(round(hours * 3600), "s")


def test_cells_no_member_reaches_have_no_arrival(written):
    ds, _ = written
    # Land, and water west of the source that the eastward current never reaches.
    for name in ("arrival_median_hours", "arrival_low_hours"):
        assert np.isnan(ds[name].values[SOURCE[0], COAST_COL + 1])
        assert np.isnan(ds[name].values[SOURCE[0], 0])
    for name in ("arrival_median_time", "arrival_low_time"):
        assert np.isnat(ds[name].values[SOURCE[0], 0])


def test_ensemble_netcdf_counts_arrival_times_in_hours_since_the_first_release(written):
    _, folder = written
    with xr.open_dataset(folder / "ensemble.nc", decode_times=False) as raw:
        for name in ("arrival_median_time", "arrival_low_time"):
            attrs = raw[name].attrs
            assert attrs["units"] == "hours since 2024-07-01"
            # A time, not the file's time coordinate (``time``): no standard name of time.
            assert "standard_name" not in attrs
            assert attrs["units_metadata"] == "leap_seconds: none"
            assert raw[name].dtype == np.float64
        for name in ("arrival_median_hours", "arrival_low_hours"):
            assert raw[name].attrs["units"] == "h"
            assert "2024-07-01T00:00:00Z" in raw[name].attrs["long_name"]
        # In the file, the time is the hours after the release.
        np.testing.assert_array_equal(
            raw["arrival_median_time"].values, raw["arrival_median_hours"].values
        )
        # The steps stay as stored files had them.
        assert raw["arrival_median"].attrs["units"] == "1"
        assert "step" in raw["arrival_median"].attrs["long_name"]
    with xr.open_dataset(folder / "ensemble.nc") as decoded:
        cell = (SOURCE[0], COAST_COL)
        hours = float(decoded["arrival_median_hours"].values[cell])
        assert decoded["arrival_median_time"].values[cell] == RELEASE + np.timedelta64(
            round(hours * 3600), "s"
        )


def test_summary_states_coastal_arrival_in_hours_and_utc(written):
    _, folder = written
    summary = json.loads((folder / "summary.json").read_text())
    assert summary["first_release"] == "2024-07-01T00:00:00Z"
    coast = {(c["row"], c["col"]): c for c in summary["most_reached_coastal_cells"]}
    entry = coast[(SOURCE[0], COAST_COL)]
    hours = entry["arrival_median_hours"]
    assert 0 <= hours - expected_hours(COAST_COL) <= STEP_HOURS + 1e-9
    assert hours == pytest.approx(entry["arrival_median"] * STEP_HOURS)
    utc = np.datetime64(entry["arrival_median_utc"].rstrip("Z"))
    assert utc == RELEASE + np.timedelta64(round(hours * 3600), "s")
    assert entry["arrival_median_utc"].endswith("Z")
    # The coast is reached first at the source's row.
    assert summary["earliest_median_coastal_arrival_hours"] == pytest.approx(hours)
    assert summary["earliest_median_coastal_arrival_utc"] == entry["arrival_median_utc"]


def test_run_summary_states_its_release_and_end_in_utc(strait):
    folder, path, currents = strait
    ds = run(path, every=6, **settings(currents, duration="3h"))
    write_run_outputs(ds, folder / "run", animation="none")
    summary = json.loads((folder / "run" / "summary.json").read_text())
    assert summary["first_release"] == "2024-07-01T00:00:00Z"
    assert summary["end_utc"] == "2024-07-01T03:00:00Z"
    assert summary["end_hours_after_release"] == 3.0


def test_runs_in_steps_state_no_clock_time(small_map):
    ds = ensemble(small_map, members=2, steps=5, workers=1, sources=[(8, 12)])
    assert not [name for name in ds.variables if name.endswith(("_hours", "_time"))]
