"""A backward ensemble's origin probability: the share of every member's particles in each cell
at the run's earliest time, which with the share that left the map sums to one, whose mass sits
around where a forward run from the found place's time started, and which summary.json states;
the same for any number of workers, and absent from a forward ensemble."""

import numpy as np
import pytest
from kelvane_lab.scenarios import ensemble, run
from kelvane_lab.scenarios.outputs.writers import ensemble_summary

from ..release_support import COL, MAP, ROW, START, lonlat

END = "2026-03-01T06:00"
A = (ROW + 0.5, COL + 0.5)
SETTINGS = {"duration": "6h", "step": "20min", "cap": 100_000, "release_count": 40}


@pytest.fixture(scope="module")
def found(drift_fields):
    """Where a forward run from A at START is at END, on the sheared currents."""
    lon, lat = lonlat(*A)
    forward = run(
        MAP,
        currents=drift_fields["sheared"],
        start=START,
        release=[(lon, lat)],
        diffusivity=0.0,
        **SETTINGS,
    )
    row = float(forward["particle_row"].isel(step=-1, particle=0))
    col = float(forward["particle_col"].isel(step=-1, particle=0))
    assert col - A[1] > 5
    return lonlat(row, col)


def backward_ensemble(drift_fields, found, workers=2):
    return ensemble(
        MAP,
        currents=drift_fields["sheared"],
        start=END,
        backward=True,
        release=[found],
        diffusivity=(1.0, 5.0),
        members=6,
        seed=11,
        workers=workers,
        **SETTINGS,
    )


@pytest.fixture(scope="module")
def origin(drift_fields, found):
    return backward_ensemble(drift_fields, found)


def test_the_origin_probability_and_the_share_off_the_map_sum_to_one(origin):
    share = origin["origin_probability"].values
    assert share.shape == origin["cell_code"].shape
    assert (share >= 0).all()
    assert (share <= 1).all()
    outside = float(origin["origin_outside_map"])
    assert outside == 0.0  # nothing reaches the map's edge in six hours here
    assert share.sum() + outside == pytest.approx(1.0, abs=1e-12)
    # Every member released its particles: 6 members of 40.
    assert origin["member_particles"].values.tolist() == [40] * 6
    assert "2026-03-01T00:00:00Z" in origin["origin_probability"].attrs["long_name"]


def test_the_origin_mass_sits_around_where_the_forward_run_started(origin):
    share = origin["origin_probability"].values
    rows, cols = np.indices(share.shape) + 0.5
    mean_row, mean_col = (share * rows).sum(), (share * cols).sum()
    # A random walk of 1 to 5 m2/s over six hours spreads some 0.2 to 0.5 cells.
    assert abs(mean_row - A[0]) < 0.3
    assert abs(mean_col - A[1]) < 0.3
    spread = np.sqrt((share * ((rows - A[0]) ** 2 + (cols - A[1]) ** 2)).sum())
    assert 0.1 < spread < 1.5
    peak = np.unravel_index(np.argmax(share), share.shape)
    assert abs(peak[0] - ROW) <= 1
    assert abs(peak[1] - COL) <= 1


def test_summary_names_the_most_probable_origins(origin):
    summary = ensemble_summary(origin)
    assert summary["direction"] == "backward"
    stated = summary["origin"]
    assert stated["time_utc"] == "2026-03-01T00:00:00Z"
    assert stated["probability_on_map"] == pytest.approx(1.0, abs=1e-12)
    assert stated["probability_outside_map"] == 0.0
    cells = stated["most_probable_origin_cells"]
    share = origin["origin_probability"].values
    assert cells[0]["probability"] == share.max()
    assert share[cells[0]["row"], cells[0]["col"]] == share.max()
    stated_shares = [c["probability"] for c in cells]
    assert stated_shares == sorted(stated_shares, reverse=True)
    assert cells[0]["lat"] == float(origin["lat"].values[cells[0]["row"]])
    assert summary["forcing"]["direction"] == "backward"


def test_the_origin_is_the_same_on_any_number_of_workers(drift_fields, found, origin):
    one = backward_ensemble(drift_fields, found, workers=1)
    np.testing.assert_array_equal(one["origin_probability"].values, origin["origin_probability"])
    np.testing.assert_array_equal(one["arrival_median"].values, origin["arrival_median"].values)


def test_a_backward_ensemble_counts_its_arrivals_back_from_the_release(origin):
    hours = origin["arrival_median_hours"].values
    reached = np.isfinite(hours)
    # Hours before the release: from 0 (the found place) to the run's six.
    assert hours[reached].min() == 0.0
    assert hours[reached].max() <= 6.0
    times = origin["arrival_median_time"].values[reached]
    assert times.max() == np.datetime64(END)
    assert times.min() >= np.datetime64(START)
    assert "before" in origin["arrival_median_hours"].attrs["long_name"]
    assert "back in time" in origin["coast_probability"].attrs["long_name"]


def test_a_forward_ensemble_has_no_origin(drift_fields, found):
    forward = ensemble(
        MAP,
        currents=drift_fields["sheared"],
        start=START,
        release=[found],
        members=2,
        workers=1,
        **SETTINGS,
    )
    assert "origin_probability" not in forward
    assert "origin_outside_map" not in forward
    assert "direction" not in forward.attrs
    assert "direction" not in ensemble_summary(forward)


def test_the_outputs_map_the_origin_and_keep_it_in_the_file(origin, tmp_path):
    import xarray as xr
    from kelvane_lab.scenarios.outputs.writers import write_ensemble_outputs

    written = write_ensemble_outputs(origin, tmp_path / "origin")
    assert "origin_probability.png" in written
    with xr.open_dataset(written["ensemble.nc"]) as ds:
        np.testing.assert_array_equal(
            ds["origin_probability"].values, origin["origin_probability"].values
        )
        assert ds.attrs["direction"] == "backward"
        assert ds["time"].values[0] == np.datetime64(END)
        assert ds["time"].values[-1] == np.datetime64(START)
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(written["probability.tif"]) as src:
        end = src.tags(2)
    assert end["TIME"] == "2026-03-01T00:00:00Z"
    assert end["HOURS_BEFORE_RELEASE"] == "6"
