"""The one coverage check in space and in time: each side and each end refused with its
message (the side, the edge, where the data stop and by how much; the end, the first or last
record and by how many hours), nothing refused at the limit, and the readers, the regridding
and the drift refusing with that same message."""

import re

import numpy as np
import pytest
from kelvane_lab.forcing.coverage import check_space, check_window, space_shortfall
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.grid import Bilinear
from kelvane_lab.maps.georef import Georef

LAT = np.array([37.0, 37.5, 38.0])
LON = np.array([23.0, 23.5, 24.0])
T0 = np.datetime64("2026-03-01T00:00", "ns")
HOUR = np.timedelta64(1, "h")
TIMES = T0 + np.arange(4) * HOUR


@pytest.mark.parametrize(
    ("region", "message"),
    [
        (
            (36.5, 38.0, 23.0, 24.0),
            "the forcing does not cover the box's south side (the box's south edge 36.5 lies "
            "past the latitudes, which stop at 37, 0.5 degrees short)",
        ),
        (
            (37.0, 38.25, 23.0, 24.0),
            "the forcing does not cover the box's north side (the box's north edge 38.25 lies "
            "past the latitudes, which stop at 38, 0.25 degrees short)",
        ),
        (
            (37.0, 38.0, 22.0, 24.0),
            "the forcing does not cover the box's west side (the box's west edge 22 lies past "
            "the longitudes, which stop at 23, 1 degrees short)",
        ),
        (
            (37.0, 38.0, 23.0, 24.125),
            "the forcing does not cover the box's east side (the box's east edge 24.125 lies "
            "past the longitudes, which stop at 24, 0.125 degrees short)",
        ),
        # South is looked at first, then north, west and east.
        (
            (36.0, 39.0, 22.0, 25.0),
            "the forcing does not cover the box's south side (the box's south edge 36 lies "
            "past the latitudes, which stop at 37, 1 degrees short)",
        ),
        # Exactly at the data's edges is covered.
        ((37.0, 38.0, 23.0, 24.0), None),
        ((37.2, 37.8, 23.1, 23.9), None),
    ],
)
def test_a_region_beyond_the_points_is_refused_naming_the_first_short_side(region, message):
    assert space_shortfall(LAT, LON, region, "box") == message


@pytest.mark.parametrize(
    ("tolerance", "south", "refused"),
    [
        (0.0, 37.0 + 1e-10, False),
        (0.0, 37.0 - 1e-10, True),
        (1e-9, 37.0 - 5e-10, False),
        (1e-9, 37.0 - 2e-9, True),
    ],
)
def test_only_a_shortfall_beyond_the_tolerance_is_refused(tolerance, south, refused):
    message = space_shortfall(LAT, LON, (south, 38.0, 23.0, 24.0), "map", tolerance)
    assert (message is not None) == refused


def test_longitudes_past_180_are_compared_continuously_and_shown_in_minus_180_to_180():
    # A grid from 179 E to 181 E (179 W) against a box reaching 182 E (178 W).
    lon = np.array([179.0, 180.0, 181.0])
    message = space_shortfall(LAT, lon, (37.0, 38.0, 179.0, 182.0), "box")
    assert message is not None
    assert "the box's east edge -178 lies past the longitudes, which stop at -179, 1 degrees" in (
        message
    )


def test_a_2d_grid_with_missing_points_is_judged_by_the_points_it_has():
    lat, lon = np.meshgrid(LAT, LON, indexing="ij")
    lat[0, 0] = lon[0, 0] = np.nan
    assert space_shortfall(lat, lon, (37.0, 38.0, 23.0, 24.0), "box") is None
    assert "south edge 36.9" in str(space_shortfall(lat, lon, (36.9, 38.0, 23.0, 24.0), "box"))


def test_check_space_prefixes_the_label():
    with pytest.raises(ForcingError, match=r"^a\.nc: the forcing does not cover the box's west"):
        check_space(LAT, LON, (37.0, 38.0, 22.5, 24.0), "a.nc")
    check_space(LAT, LON, (37.0, 38.0, 23.0, 24.0), "a.nc")


@pytest.mark.parametrize(
    ("start", "end", "message"),
    [
        (
            T0 - 3 * HOUR,
            None,
            r"^f\.nc: the records start at 2026-03-01T00:00:00Z, 3 h after the "
            r"window's start 2026-02-28T21:00:00Z$",
        ),
        (
            None,
            T0 + 5 * HOUR + 30 * np.timedelta64(1, "m"),
            r"^f\.nc: the records end at 2026-03-01T03:00:00Z, 2\.5 h before the "
            r"window's end 2026-03-01T05:30:00Z$",
        ),
        # A gap under a minute is said in seconds, a time off the second to the nanosecond.
        (
            None,
            T0 + 3 * HOUR + np.timedelta64(100, "ns"),
            r"^f\.nc: the records end at 2026-03-01T03:00:00Z, 1e-07 s before the "
            r"window's end 2026-03-01T03:00:00\.000000100Z$",
        ),
        # The start is looked at first.
        (T0 - HOUR, T0 + 9 * HOUR, r"records start at .*, 1 h after"),
    ],
)
def test_a_window_beyond_the_records_is_refused_naming_the_end(start, end, message):
    with pytest.raises(ForcingError, match=message):
        check_window(TIMES, start, end, "f.nc")


@pytest.mark.parametrize(
    ("start", "end"),
    [(None, None), (TIMES[0], TIMES[-1]), (T0 + HOUR // 2, T0 + 2 * HOUR), (None, TIMES[-1])],
)
def test_a_window_within_the_records_passes(start, end):
    check_window(TIMES, start, end, "f.nc")


def test_the_regridding_refuses_with_the_same_message_for_the_map():
    georef = Georef(north=38.0, west=23.0, lat_step=0.1, lon_step=0.1, rows=10, cols=10)
    short_lat = LAT[LAT < 38.0]
    centres = georef.latitudes(), georef.longitudes()
    region = (centres[0].min(), centres[0].max(), centres[1].min(), centres[1].max())
    expected = space_shortfall(short_lat, LON, region, "map")
    assert expected is not None
    assert "map's north side" in expected
    with pytest.raises(ValueError, match=f"^{re.escape(expected)}$"):
        Bilinear.onto(short_lat, LON, georef)
