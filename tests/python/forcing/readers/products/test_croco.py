"""CROCO history files (ROMS's C-grid under other dimension names, the grid in a separate
``*_grd.nc``, the time in seconds from no date): refused without the date their seconds count
from, with a one-line hint naming ``time_origin``, read with it as the analytic field at the rho
points; ``time_origin`` and ``grid`` refused for files that do not need them."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ...forcing_support import BOX, START  # noqa: E402

CENTRE = (37.5, 23.5)
ORIGIN = "2024-06-28T00:00"
LAND = (37.52, 37.7, 23.3, 23.45)


def linear_field(hours, lat, lon):
    east = 0.2 + 1.5 * (lat - 37.5) - 0.8 * (lon - 23.5) + 0.02 * hours
    return east, 0.1 - 0.6 * (lat - 37.5) + 0.0 * (lon + hours)


def croco(tmp_path, **options):
    return samples.write_croco_history(
        tmp_path / "croco_his.nc",
        tmp_path / "croco_grd.nc",
        CENTRE,
        -25.0,
        ORIGIN,
        START,
        3,
        linear_field,
        land=LAND,
        **options,
    )


@pytest.mark.parametrize("time_name", ["time", "scrum_time"])
def test_with_its_grid_and_time_origin_it_is_the_field_at_the_rho_points(tmp_path, time_name):
    history, grid = croco(tmp_path, time_name=time_name)
    forcing = open_forcing(history, "currents", grid=grid, time_origin=ORIGIN)
    expected_times = np.datetime64(START, "ns") + np.arange(3) * np.timedelta64(1, "h")
    np.testing.assert_array_equal(forcing.time.values, expected_times)
    assert forcing.attrs["time_origin"] == str(np.datetime64(ORIGIN, "ns"))
    assert forcing.attrs["grid_file"] == str(grid)
    assert forcing.attrs["vertical_level"].startswith("s_rho = -0.125, the highest sigma level")
    with xr.open_dataset(grid) as ds:
        lat = ds.lat_rho.values[1:-1, 1:-1]
        on_land = ds.mask_rho.values[1:-1, 1:-1] == 0
    np.testing.assert_array_equal(forcing.lat.values, lat)
    assert on_land.any()
    east, north = linear_field(np.arange(3)[:, None, None], forcing.lat.values, forcing.lon.values)
    water = np.isfinite(forcing.eastward.values)
    assert not water[:, on_land].any()
    np.testing.assert_allclose(forcing.eastward.values[water], east[water], atol=2e-6)
    np.testing.assert_allclose(forcing.northward.values[water], north[water], atol=2e-6)


def test_the_time_origin_shifts_the_records_to_the_date_given(tmp_path):
    history, grid = croco(tmp_path)
    later = open_forcing(history, "currents", grid=grid, time_origin="2024-06-29T00:00")
    assert str(later.time.values[0]).startswith("2024-07-02T00:00")


@pytest.mark.parametrize(
    ("given", "message"),
    [
        (
            {},
            r"^.*croco_his\.nc: its time time counts 'second' from no date; give the date and "
            r"time it counts from with time_origin \(ISO 8601, e\.g\. 2024-07-01T00:00\)$",
        ),
        (
            {"time_origin": ORIGIN},
            r"^.*croco_his\.nc: no lat_rho/lon_rho of the rho points; give the grid file with "
            r"grid$",
        ),
        ({"time_origin": "the day before"}, r"^time_origin 'the day before' is not a date"),
    ],
    ids=["no time origin", "no grid file", "a time origin that is no date"],
)
def test_what_a_croco_file_lacks_is_refused_in_one_line_naming_the_argument(
    tmp_path, given, message
):
    history, _ = croco(tmp_path)
    with pytest.raises(ForcingError, match=message) as refused:
        open_forcing(history, "currents", **given)
    assert "\n" not in str(refused.value)


@pytest.mark.parametrize(
    ("given", "message"),
    [
        (
            {"time_origin": ORIGIN},
            r"^time_origin is for files whose times count from no date \(CROCO's\); the times "
            r"of .*cmems\.nc give their own$",
        ),
        (
            {"grid": "croco_grd.nc"},
            r"^grid is for velocities on a C-grid \(ROMS, CROCO, NEMO's grid_U and grid_V "
            r"files\); .*cmems\.nc hold theirs on their own grid's points$",
        ),
    ],
    ids=["time origin", "grid"],
)
def test_a_time_origin_or_grid_no_file_needs_is_refused(tmp_path, given, message):
    path = samples.write_cmems_currents(tmp_path / "cmems.nc", BOX, START, 2)
    with pytest.raises(ForcingError, match=message):
        open_forcing(path, "currents", **given)
