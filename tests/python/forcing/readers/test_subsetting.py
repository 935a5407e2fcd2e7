"""open_forcing loads only the box (plus its margin) and the time window (plus the records
bracketing it), joins files along time, and keeps its memory to the size of what it returns."""

import tracemalloc

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ..forcing_support import START  # noqa: E402

T0 = np.datetime64(START, "ns")
HOUR = np.timedelta64(1, "h")


@pytest.mark.parametrize(
    ("box", "margin", "lats", "lons"),
    [
        # On grid points: the box's own points and the margin.
        ((37.0, 37.5, 23.0, 23.25), 0, (37.0, 37.5), (23.0, 23.25)),
        ((37.0, 37.5, 23.0, 23.25), 2, (36.5, 38.0), (22.5, 23.75)),
        # Between grid points: the points around the box's edges and the margin.
        ((37.1, 37.4, 23.05, 23.3), 0, (37.0, 37.5), (23.0, 23.5)),
        ((37.1, 37.4, 23.05, 23.3), 1, (36.75, 37.75), (22.75, 23.75)),
    ],
)
def test_box_and_margin(tmp_path, box, margin, lats, lons):
    path = samples.write_era5_winds(tmp_path / "f.nc", (35.0, 40.0, 21.0, 26.0), START, 2)
    forcing = open_forcing(path, "winds", box=box, margin=margin)
    np.testing.assert_allclose(forcing.lat.values, np.arange(lats[0], lats[1] + 0.01, 0.25))
    np.testing.assert_allclose(forcing.lon.values, np.arange(lons[0], lons[1] + 0.01, 0.25))


@pytest.mark.parametrize(
    ("start", "end", "first", "last"),
    [
        (None, None, 0, 9),
        ("2024-07-01T02:00", "2024-07-01T05:00", 2, 5),
        ("2024-07-01T02:30", "2024-07-01T05:10", 2, 6),
        ("2024-07-01T03:59", None, 3, 9),
        ("2024-07-01T04:00", "2024-07-01T04:00", 4, 4),
    ],
)
def test_time_window(tmp_path, start, end, first, last):
    field = _hour_field()
    path = samples.write_cmems_currents(tmp_path / "f.nc", (37, 38, 23, 24), START, 10, field)
    forcing = open_forcing(path, "currents", start=start, end=end)
    expected = T0 + np.arange(first, last + 1) * HOUR
    np.testing.assert_array_equal(forcing.time.values, expected)
    np.testing.assert_allclose(forcing.eastward.values[:, 0, 0], np.arange(first, last + 1))


def _hour_field(offset=0.0):
    # eastward = the record's hour (plus offset): which record was read is in its value.
    def field(hours, lat, lon):
        return hours + offset + 0 * lat, 0 * lon

    return field


@pytest.mark.parametrize("given_order", [(0, 1, 2), (2, 0, 1), (1, 2, 0)])
def test_files_joined_newest_wins_on_overlap(tmp_path, given_order):
    # Three runs of 6 hourly records starting 4 hours apart; each run's values differ, so the
    # result shows which run each record came from (the record's hour plus 10 m/s a run: a
    # speed a current might have, which the readers take).
    paths = []
    for run in range(3):
        start = T0 + run * 4 * HOUR
        field = _hour_field(offset=10.0 * run + 4 * run)
        paths.append(
            samples.write_cmems_currents(
                tmp_path / f"run{run}.nc", (37, 38, 23, 24), start, 6, field
            )
        )
    forcing = open_forcing([paths[i] for i in given_order], "currents")
    np.testing.assert_array_equal(forcing.time.values, T0 + np.arange(14) * HOUR)
    run_of_hour = [0] * 4 + [1] * 4 + [2] * 6
    expected = [hour + 10.0 * run for hour, run in enumerate(run_of_hour)]
    np.testing.assert_allclose(forcing.eastward.values[:, 0, 0], expected)
    assert forcing.attrs["source_files"].split("; ") == [str(p) for p in paths]


def test_files_with_different_grids_refused(tmp_path):
    first = samples.write_cmems_currents(tmp_path / "a.nc", (37, 38, 23, 24), START, 2)
    second = samples.write_cmems_currents(
        tmp_path / "b.nc", (37, 38, 23, 24), T0 + 2 * HOUR, 2, step=0.1
    )
    with pytest.raises(ForcingError, match=r"b\.nc: its grid differs"):
        open_forcing([first, second], "currents")


def test_memory_stays_near_the_subset(tmp_path):
    # 600 x 1200 points, 24 records, one level: about 138 MB of float32 once decoded.
    big = (20.0, 50.0, -20.0, 40.0)
    path = samples.write_cmems_currents(
        tmp_path / "big.nc", big, START, 24, samples.latitude_shear(), step=0.05, depths=(0.5,)
    )
    with xr.open_dataset(path) as ds:
        full = ds.uo.nbytes + ds.vo.nbytes
    tracemalloc.start()
    try:
        forcing = open_forcing(
            path,
            "currents",
            box=(37.0, 38.0, 23.0, 24.5),
            start="2024-07-01T03:30",
            end="2024-07-01T08:30",
        )
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    loaded = forcing.eastward.nbytes + forcing.northward.nbytes
    assert full > 100_000_000
    assert forcing.sizes["time"] == 7
    # The coordinates (a few kB) and a few copies of the subset; the whole would be 138 MB.
    assert peak < 4 * loaded + 1_000_000, (peak, loaded, full)
