"""A file of a long time axis (10^5 to 10^6 records) costs what the run's window costs: the
window's records alone are read, those of every other file joined along time are never looked
at one by one, and the memory allocated does not grow with the file's records."""

import re
import tracemalloc

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402
from kelvane_lab.forcing.readers import joining, reading, time_axis  # noqa: E402
from kelvane_lab.forcing.readers.discovery import describe, find_variables  # noqa: E402
from kelvane_lab.forcing.readers.products import product_for  # noqa: E402

BOX = (37.0, 37.5, 23.0, 23.5)
EAST, NORTH = 0.3, -0.1
T0 = np.datetime64("2000-01-01T00:00", "ns")
HOUR = np.timedelta64(1, "h")
# Python-allocated bytes a read may take besides what grows with its window: generous, but
# far below the 180 bytes a record that a dict of every record's time took.
FLOOR = 16_000_000
PER_RECORD = 48


def long_file(path, records, window):
    """``records`` hourly records from T0, the velocities written over ``window`` alone."""
    return samples.write_cmems_currents(
        path, BOX, T0, records, samples.uniform(EAST, NORTH), step=0.25, written=window
    )


@pytest.fixture
def read_records(monkeypatch):
    """The record slices read from the files, as the readers asked for them."""
    asked: list[slice] = []
    original = reading.read_block

    def spy(var, src, space, records):
        asked.append(records)
        return original(var, src, space, records)

    monkeypatch.setattr(reading, "read_block", spy)
    return asked


@pytest.mark.parametrize(
    ("records", "first"),
    [
        (100_000, 0),  # the window at the file's start
        (100_000, 50_000),  # in its middle
        (100_000, 99_990),  # at its end
        (1_000_000, 654_321),
    ],
)
def test_a_long_file_reads_its_window_records_alone(tmp_path, read_records, records, first):
    window = range(first, first + 8)
    path = long_file(tmp_path / "long.nc", records, window)
    start, end = T0 + (first + 1) * HOUR, T0 + (first + 6) * HOUR
    tracemalloc.start()
    try:
        forcing = open_forcing(path, "currents", box=BOX, start=start, end=end)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    expected = T0 + np.arange(first + 1, first + 7) * HOUR
    np.testing.assert_array_equal(forcing.time.values, expected)
    np.testing.assert_allclose(forcing.eastward.values, EAST, rtol=1e-6)
    np.testing.assert_allclose(forcing.northward.values, NORTH, rtol=1e-6)
    # The two components, each read as one slice of the window's six records.
    assert [(r.start, r.stop) for r in read_records] == [(first + 1, first + 7)] * 2
    assert peak < FLOOR + PER_RECORD * records, f"{peak:,} bytes allocated"


def test_files_joined_along_time_are_searched_for_the_window(tmp_path, monkeypatch):
    """Two long files overlapping, the later one's records replacing the earlier one's: the
    records joined are those of the window's span, never every record of the files."""
    records = 200_000
    older = long_file(tmp_path / "older.nc", records, range(149_990, 150_010))
    # The newer file starts 100,000 hours later: it owns the window.
    newer = samples.write_cmems_currents(
        tmp_path / "newer.nc",
        BOX,
        T0 + 100_000 * HOUR,
        records,
        samples.uniform(-EAST, NORTH),
        step=0.25,
        written=range(49_990, 50_010),
    )
    looked_at: list[tuple[np.datetime64, np.datetime64]] = []
    original = joining.window_span

    def spy(sources, start, end):
        span = original(sources, start, end)
        looked_at.append(span)
        return span

    monkeypatch.setattr(joining, "window_span", spy)
    start = T0 + 150_000 * HOUR
    forcing = open_forcing([older, newer], "currents", box=BOX, start=start, end=start + 3 * HOUR)
    np.testing.assert_array_equal(forcing.time.values, start + np.arange(4) * HOUR)
    np.testing.assert_allclose(forcing.eastward.values, -EAST, rtol=1e-6)
    assert forcing.attrs["source_files"] == str(newer)
    assert looked_at == [(start, start + 3 * HOUR)]


@pytest.mark.parametrize(
    ("start", "end", "span"),
    [
        # Between records: the records bracketing the window.
        (T0 + 10 * HOUR + np.timedelta64(30, "m"), T0 + 12 * HOUR, (10, 12)),
        (T0 + 10 * HOUR, T0 + 12 * HOUR + np.timedelta64(1, "m"), (10, 13)),
        # No bound: from the first record, to the last.
        (None, T0 + 3 * HOUR, (0, 3)),
        (T0 + 99 * HOUR, None, (99, 99)),
    ],
)
def test_the_window_span_of_joined_sources(tmp_path, start, end, span):
    """The span searched per file is that of the files' times joined: the last time at or
    before the start of all files, the first at or after the end of all files."""
    # Even hours in one file, odd hours in the other.
    paths = []
    for k in range(2):
        path = tmp_path / f"f{k}.nc"
        samples.write_cmems_currents(path, BOX, T0, 100, step=0.25, written=range(0))
        paths.append(path)
    described = []
    for k, path in enumerate(paths):
        ds = xr.open_dataset(path).isel(time=slice(k, None, 2))
        opened = product_for(ds).open(ds, k, "currents", None, find_variables)
        described.append(describe(opened, "currents", None, None))
    first, last = joining.window_span(described, start, end)
    assert (first, last) == (T0 + span[0] * HOUR, T0 + span[1] * HOUR)


def axis_of(times):
    """A TimeAxis over ``times`` (hours from T0; None: not set) as a file would give them."""
    minute = np.timedelta64(1, "m")
    values = [np.datetime64("NaT") if h is None else T0 + int(h * 60) * minute for h in times]
    values = np.array(values, dtype="datetime64[ns]")
    return time_axis.TimeAxis(xr.DataArray(values, dims="time"))


@pytest.mark.parametrize(
    ("hours", "message"),
    [
        # A step back at the boundary between two pieces of 4, and inside one.
        ([0, 1, 2, 3, 3, 5, 6], "record 4 at 2000-01-01T03:00:00.000000000 follows 2000-01-01T03"),
        ([0, 1, 2, 3, 4, 5, 4.5, 7], "record 6 at 2000-01-01T04:30:00.000000000 follows"),
        ([0, 1, 2, 3, 2, 5], "record 4 at 2000-01-01T02:00:00.000000000 follows"),
        # Unset times are said first, counted over every piece, even after a step back.
        (
            [0, 1, 0, 3, 4, None, 6, 7, 8, None],
            "has 2 records without a time (fill values), the first record 5",
        ),
    ],
)
def test_a_time_axis_is_checked_piece_by_piece_as_whole(monkeypatch, hours, message):
    monkeypatch.setattr(time_axis, "PIECE", 4)
    with pytest.raises(ForcingError, match=rf"^f\.nc: .*{re.escape(message)}"):
        axis_of(hours).check("f.nc", "time")


@pytest.mark.parametrize("side", ["left", "right"])
def test_a_time_axis_is_searched_as_numpy_searches_it(side):
    hours = [0, 1, 2, 3.5, 4, 10, 11, 12.25]
    axis = axis_of(hours)
    times = axis[0 : len(hours)]
    for probe in (-1, 0, 0.5, 1, 3.5, 3.75, 10, 12.25, 13):
        value = T0 + int(probe * 60) * np.timedelta64(1, "m")
        assert axis.searchsorted(value, side) == int(np.searchsorted(times, value, side=side))
    assert axis.time(-1) == times[-1]
    assert axis.size == len(hours)
