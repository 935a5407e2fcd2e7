"""Releases of a run on forcing (`release`): a release's particles start where and when it says
(a point in its cell, a polygon's cells by the share of each inside it, a line's cells by the
length inside them, a window's particles at its rate per hour), on water only, the same bits for
the same seed; and runs from source cells stay as they were."""

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.scenarios import ScenarioError, ensemble, run_summary
from kelvane_lab.scenarios.outputs.clock import clock_of
from kelvane_lab.scenarios.releases.plan import split

from .release_support import (
    CODES,
    COL,
    MAP,
    ROW,
    START,
    cell_counts,
    feature,
    lonlat,
    present,
    rectangle,
    released,
    write_features,
)


def test_a_point_releases_its_count_at_its_place_at_the_runs_start(still):
    lon, lat = lonlat(ROW + 0.3, COL + 0.7)
    ds = released(still, release=[f"{lon!r},{lat!r}"], release_count=12)
    rows, cols = present(ds, 0)
    assert rows.size == 12
    np.testing.assert_allclose(rows, ROW + 0.3, atol=1e-9)
    np.testing.assert_allclose(cols, COL + 0.7, atol=1e-9)
    assert ds.attrs["release_particles"] == 12
    assert "12 particles at 2026-03-01T00:00:00Z" in ds.attrs["releases"]


def test_a_point_given_as_numpy_numbers_is_the_same_release(still):
    # (lon, lat) pairs of numpy's numbers, as read from an array, are taken as the numbers.
    lon, lat = lonlat(ROW + 0.3, COL + 0.7)
    plain = released(still, release=[(lon, lat)], release_count=3)
    numpy = released(still, release=[(np.float64(lon), np.float32(lat))], release_count=3)
    rows, cols = present(numpy, 0)
    np.testing.assert_allclose(rows, present(plain, 0)[0], atol=1e-4)  # float32
    np.testing.assert_allclose(cols, COL + 0.7, atol=1e-9)
    assert plain.attrs["releases"].startswith(f"{lon!r},{lat!r} (Point)")


def test_an_instant_release_enters_at_its_time(still, tmp_path):
    lon, lat = lonlat(ROW + 0.5, COL + 0.5)
    ds = released(
        still, release=[f"{lon},{lat}"], release_count=7, release_start="2026-03-01T01:30"
    )
    counts = [present(ds, k)[0].size for k in range(ds.sizes["step"])]
    # Snapshots every 30 minutes: nothing before 01:30, all seven from then on.
    assert counts == [0, 0, 0, 7, 7, 7, 7, 7, 7]
    # The outputs count their hours from the release, not from the run's start.
    clock = clock_of(ds)
    assert clock.release_iso == "2026-03-01T01:30:00Z"
    assert clock.label(ds["time"].values[-1]) == "2026-03-01 04:00 UTC, 2 h 30 min after release"
    np.testing.assert_array_equal(clock.hours(np.array([3, 9])), [0.0, 3.0])
    assert run_summary(ds)["first_release"] == "2026-03-01T01:30:00Z"


def test_a_window_releases_its_rate_per_hour(still):
    lon, lat = lonlat(ROW + 0.5, COL + 0.5)
    ds = released(
        still,
        release=[f"{lon},{lat}"],
        release_rate=40.0,
        release_start="2026-03-01T01:00",
        release_end="2026-03-01T03:00",
    )
    counts = np.array([present(ds, k)[0].size for k in range(ds.sizes["step"])])
    # 40 per hour is 20 per half-hour step, from 01:00 until 03:00: 80 in all.
    assert counts.tolist() == [0, 0, 20, 40, 60, 80, 80, 80, 80]
    times = ds["time"].values
    assert times[2] == np.datetime64("2026-03-01T01:00")


def test_a_window_releases_its_count_evenly_over_its_steps(still):
    lon, lat = lonlat(ROW + 0.5, COL + 0.5)
    ds = released(
        still,
        release=[f"{lon},{lat}"],
        release_count=30,
        release_end="2026-03-01T03:00",
    )
    counts = np.array([present(ds, k)[0].size for k in range(ds.sizes["step"])])
    # 30 over the six steps from 00:00 to 03:00: 5 a step, the first batch at the start.
    assert counts.tolist() == [5, 10, 15, 20, 25, 30, 30, 30, 30]


def test_a_polygon_spreads_its_particles_by_the_share_of_each_cell_inside(still, tmp_path):
    # Cell (ROW, COL) whole, (ROW, COL + 1) half, (ROW + 1, COL) a quarter.
    polygon = {
        "type": "MultiPolygon",
        "coordinates": [
            rectangle(ROW, COL, ROW + 1, COL + 1.5)["coordinates"],
            rectangle(ROW + 1, COL, ROW + 1.25, COL + 1)["coordinates"],
        ],
    }
    path = write_features(tmp_path / "slick.geojson", feature(polygon))
    ds = released(still, release=[path], release_count=700)
    shares = {(ROW, COL): 4 / 7, (ROW, COL + 1): 2 / 7, (ROW + 1, COL): 1 / 7}
    assert cell_counts(ds, 0) == {cell: round(700 * share) for cell, share in shares.items()}
    # The particles start on the cells' centres.
    rows, cols = present(ds, 0)
    assert set(np.round(rows - np.floor(rows), 9)) == {0.5}
    assert set(np.round(cols - np.floor(cols), 9)) == {0.5}


def test_a_polygon_over_a_window_spreads_every_steps_particles_over_its_cells(still, tmp_path):
    path = write_features(
        tmp_path / "area.geojson",
        feature(
            rectangle(ROW, COL, ROW + 2, COL + 2),
            start="2026-03-01T01:00",
            end="2026-03-01T02:00",
            rate=80,
        ),
    )
    ds = released(still, release=[path])
    # 80 per hour over the hour from 01:00, 40 a step over the four whole cells: 10 each.
    first = cell_counts(ds, 2)
    assert sorted(first) == [(ROW + i, COL + j) for i in (0, 1) for j in (0, 1)]
    assert set(first.values()) == {10}
    assert set(cell_counts(ds, 3).values()) == {20}


def test_a_polygon_seeds_only_its_water_cells(still, tmp_path):
    water = CODES == 1
    # A coastal cell: water with land to its east.
    rows, cols = np.nonzero(water[:, :-1] & ~water[:, 1:])
    row, col = int(rows[len(rows) // 2]), int(cols[len(cols) // 2])
    path = write_features(
        tmp_path / "coast.geojson", feature(rectangle(row, col, row + 1, col + 2))
    )
    ds = released(still, release=[path], release_count=50)
    assert cell_counts(ds, 0) == {(row, col): 50}


def test_a_line_spreads_its_particles_along_its_cells(still, tmp_path):
    west, north = lonlat(ROW + 0.5, COL)
    east, _ = lonlat(ROW + 0.5, COL + 4)
    line = {"type": "LineString", "coordinates": [[west, north], [east, north]]}
    path = write_features(tmp_path / "boom.geojson", feature(line))
    ds = released(still, release=[path], release_count=40)
    assert cell_counts(ds, 0) == {(ROW, COL + j): 10 for j in range(4)}
    rows, _ = present(ds, 0)
    np.testing.assert_allclose(rows, ROW + 0.5, atol=1e-9)


def test_several_releases_in_one_run(still, tmp_path):
    a = lonlat(ROW + 0.5, COL + 0.5)
    b = lonlat(ROW + 4.5, COL + 10.5)
    ds = released(still, release=[f"{a[0]},{a[1]}", f"{b[0]},{b[1]}"], release_count=5)
    assert cell_counts(ds, 0) == {(ROW, COL): 5, (ROW + 4, COL + 10): 5}
    assert ds.attrs["release_particles"] == 10


def land_beside_water():
    """A land cell with a water cell right to its west."""
    water = CODES == 1
    rows, cols = np.nonzero(~water[:, 1:] & water[:, :-1])
    return int(rows[0]), int(cols[0]) + 1


def test_a_point_on_land_moves_to_the_nearest_water_cell_within_the_snap(still):
    row, col = land_beside_water()
    lon, lat = lonlat(row + 0.5, col + 0.5)
    ds = released(still, release=[f"{lon},{lat}"], release_count=3, release_snap="3km")
    (cell,) = cell_counts(ds, 0)
    assert CODES[cell] == 1
    # The water cell to the west is one cell away: the one taken is no farther.
    assert max(abs(cell[0] - row), abs(cell[1] - col)) == 1
    rows, cols = present(ds, 0)
    np.testing.assert_allclose(rows, cell[0] + 0.5)
    np.testing.assert_allclose(cols, cell[1] + 0.5)


def test_a_point_on_land_without_a_snap_is_refused(still):
    row, col = land_beside_water()
    lon, lat = lonlat(row + 0.5, col + 0.5)
    with pytest.raises(ScenarioError, match=r"lies on land .* give release_snap"):
        released(still, release=[f"{lon},{lat}"], release_count=3)


def test_a_point_beyond_the_snap_is_refused(still):
    water = CODES == 1
    # The land cell farthest from any water cell, in cells.
    from scipy import ndimage

    distance = ndimage.distance_transform_edt(~water)
    row, col = np.unravel_index(int(np.argmax(distance)), water.shape)
    lon, lat = lonlat(row + 0.5, col + 0.5)
    with pytest.raises(ScenarioError, match="beyond release_snap 500 m"):
        released(still, release=[f"{lon},{lat}"], release_count=3, release_snap="500m")


def test_releases_are_the_same_bits_for_the_same_seed(still, tmp_path):
    path = write_features(
        tmp_path / "area.geojson",
        feature(rectangle(ROW, COL, ROW + 3, COL + 3), end="2026-03-01T02:00", rate=60),
    )
    settings = {"release": [path], "diffusivity": 5.0, "cap": 4, "seed": 11}
    one, other = released(still, **settings), released(still, **settings)
    xr.testing.assert_equal(one, other)
    third = released(still, **{**settings, "seed": 12})
    assert not np.array_equal(
        one["particle_row"].values, third["particle_row"].values, equal_nan=True
    )


@pytest.mark.parametrize(
    ("release_start", "first_step", "release"),
    [(None, 0, "2026-03-01T00:00:00Z"), ("2026-03-01T01:00", 2, "2026-03-01T01:00:00Z")],
    ids=["from-the-start", "late"],
)
def test_an_ensemble_takes_releases_and_counts_arrival_hours_from_the_first(
    still, release_start, first_step, release
):
    lon, lat = lonlat(ROW + 0.5, COL + 0.5)
    ds = ensemble(
        MAP,
        currents=still,
        start=START,
        duration="2h",
        step="30min",
        release=[f"{lon},{lat}"],
        release_count=9,
        release_start=release_start,
        members=2,
        workers=1,
        seed=3,
    )
    assert ds.attrs["release_particles"] == 9
    assert ds.attrs["first_release_step"] == first_step
    assert ds["probability_end"].values[ROW, COL] > 0
    assert ds["arrival_median_hours"].attrs["long_name"].count(release) == 1
    # The source cell is reached at the first release's step: 0 hours after it.
    median = ds["arrival_median"].values
    hours = ds["arrival_median_hours"].values
    assert median[ROW, COL] == first_step
    reached = np.isfinite(median)
    np.testing.assert_allclose(hours[reached], (median[reached] - first_step) * 0.5)


def test_split_gives_whole_particles_by_the_largest_remainders():
    assert split(10, np.array([1 / 3, 1 / 3, 1 / 3])).tolist() == [4, 3, 3]
    assert split(7, np.array([4 / 7, 2 / 7, 1 / 7])).tolist() == [4, 2, 1]
    assert split(1, np.array([0.2, 0.5, 0.3])).tolist() == [0, 1, 0]


def test_the_released_count_and_the_trajectories_follow_the_releases_steps(still):
    from kelvane_lab.scenarios.outputs.trajectories import trajectories

    lon, lat = lonlat(ROW + 0.5, COL + 0.5)
    ds = released(
        still,
        release=[f"{lon},{lat}"],
        release_count=4,
        release_start="2026-03-01T01:00",
        release_end="2026-03-01T02:00",
    )
    assert ds["released"].values.tolist() == [0, 0, 2, 4, 4, 4, 4, 4, 4]
    status = trajectories(ds)["status"].values
    # Not released yet (-1) until its step, then afloat (0): never "left the map".
    assert status[:2].tolist() == [[-1, -1] + [0] * 7] * 2
    assert status[2:].tolist() == [[-1, -1, -1] + [0] * 6] * 2
