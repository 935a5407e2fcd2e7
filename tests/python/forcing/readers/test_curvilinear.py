"""Curvilinear forcing grids (2-D latitude and longitude, a ROMS-like rotated grid): read over
the box, grid-relative components turned east/north by the grid's angle, and put on the map's
cells over triangles (exact for a linear field), with land treated as on a rectilinear grid and
a map beyond the grid's points refused naming the side; a 2-D grid that is rectilinear stays on
the separable path."""

import math
import re

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
pytest.importorskip("scipy")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402
from kelvane_lab.forcing.drift import DriftSeries  # noqa: E402
from kelvane_lab.forcing.grid import Triangulated, regridder  # noqa: E402
from kelvane_lab.maps.georef import Georef  # noqa: E402

from ..forcing_support import START  # noqa: E402

CENTRE = (10.0, 100.0)
# 24 x 20 cells of 0.02 degrees around the grid's centre, well inside its points.
GEOREF = Georef(north=10.24, west=99.8, lat_step=0.02, lon_step=0.02, rows=24, cols=20)


def linear(lat, lon):
    return 0.3 + 2.0 * (lat - 10.0) - 1.5 * (lon - 100.0)


def linear_field(hours, lat, lon):
    return linear(lat, lon) + 0.1 * hours, 0.5 * linear(lat, lon)


def on_map(georef):
    return np.meshgrid(georef.latitudes(), georef.longitudes(), indexing="ij")


@pytest.mark.parametrize("rotation", [20.0, -35.0, 90.0])
@pytest.mark.parametrize("angle_units", ["degrees", "radians"])
def test_a_linear_field_on_a_rotated_grid_reaches_the_map_exactly(tmp_path, rotation, angle_units):
    path = samples.write_rotated_currents(
        tmp_path / "roms.nc",
        CENTRE,
        rotation,
        START,
        3,
        linear_field,
        points=81,
        angle_units=angle_units,
    )
    box = (GEOREF.south, GEOREF.north, GEOREF.west, GEOREF.east)
    forcing = open_forcing(path, "currents", box=box)
    assert forcing.eastward.dims == ("time", "y", "x")
    assert forcing.attrs["source_variables"] == "u, v rotated by angle"
    # Only the box and its margin were loaded.
    assert forcing.eastward.shape[1] * forcing.eastward.shape[2] < 81 * 81 / 2
    onto = regridder(forcing.lat.values, forcing.lon.values, GEOREF)
    assert isinstance(onto, Triangulated)
    lat, lon = on_map(GEOREF)
    for k in range(3):
        east, north = linear_field(k, lat, lon)
        # The file holds float32 grid-relative components: exact up to their rounding.
        np.testing.assert_allclose(onto.apply(forcing.eastward.values[k]), east, atol=2e-6)
        np.testing.assert_allclose(onto.apply(forcing.northward.values[k]), north, atol=2e-6)


@pytest.mark.parametrize("rotation", [30.0, 135.0])
def test_a_uniform_current_is_turned_back_east_and_north(tmp_path, rotation):
    path = samples.write_rotated_currents(
        tmp_path / "roms.nc", CENTRE, rotation, START, 2, samples.uniform(0.4, -0.3)
    )
    with xr.open_dataset(path) as ds:
        # The file's components are along the grid's axes, not east and north.
        assert abs(float(ds.u[0, 0, 0]) - 0.4) > 0.05
    forcing = open_forcing(path, "currents")
    np.testing.assert_allclose(forcing.eastward.values, 0.4, atol=1e-6)
    np.testing.assert_allclose(forcing.northward.values, -0.3, atol=1e-6)


def test_a_grid_angle_in_unknown_units_is_refused(tmp_path, loaded):
    path = samples.write_rotated_currents(tmp_path / "roms.nc", CENTRE, 30.0, START, 2)
    ds = loaded(path)
    ds["angle"].attrs["units"] = "gradians"
    with pytest.raises(ForcingError, match=r"grid angle angle has unknown units 'gradians'"):
        open_forcing(ds, "currents")


def _grid(rotation, points=41, step=0.02):
    theta = math.radians(rotation)
    index = np.arange(points) - (points - 1) / 2
    j, i = np.meshgrid(index, index, indexing="ij")
    lat = CENTRE[0] + step * (i * math.sin(theta) + j * math.cos(theta))
    lon = CENTRE[1] + step * (i * math.cos(theta) - j * math.sin(theta)) / math.cos(
        math.radians(CENTRE[0])
    )
    return lat, lon


@pytest.mark.parametrize(("land", "filled"), [("nearest", None), ("zero", 0.0)])
def test_land_is_left_out_and_triangles_all_of_land_are_filled(land, filled):
    lat, lon = _grid(25.0)
    record = linear(lat, lon)
    record[lat > 10.1] = np.nan  # land in the north
    out = Triangulated.onto(lat, lon, GEOREF, land=land).apply(record)
    assert np.isfinite(out).all()
    map_lat, map_lon = on_map(GEOREF)
    # Far from land, the field itself; north of the land's edge, the filling.
    south = map_lat < 10.05
    np.testing.assert_allclose(out[south], linear(map_lat, map_lon)[south], atol=1e-12)
    north = map_lat > 10.15
    if filled is not None:
        np.testing.assert_array_equal(out[north], filled)
    else:
        # The nearest water point's value, measured on the plane of the triangulation.
        scale = math.cos(math.radians((GEOREF.north + GEOREF.south) / 2))
        water = ~np.isnan(record)
        for cell_lat, cell_lon, value in zip(
            map_lat[north], map_lon[north], out[north], strict=True
        ):
            distance = (lat[water] - cell_lat) ** 2 + ((lon[water] - cell_lon) * scale) ** 2
            assert value == record[water][np.argmin(distance)]
    # Between the two, cells with water at some corners take the water corners' mean.
    assert np.isfinite(out[~south & ~north]).all()


@pytest.mark.parametrize(
    ("shift", "side"),
    [((0.3, 0.0), "north"), ((-0.3, 0.0), "south"), ((0.0, -0.3), "west"), ((0.0, 0.3), "east")],
)
def test_a_map_beyond_the_grid_points_is_refused_naming_the_side(shift, side):
    # A rotated grid of half-width 0.4 degrees; the map moved 0.3 degrees towards one side
    # reaches past the grid's points there only.
    lat, lon = _grid(20.0)
    moved = Georef(
        north=GEOREF.north + shift[0],
        west=GEOREF.west + shift[1],
        lat_step=GEOREF.lat_step,
        lon_step=GEOREF.lon_step,
        rows=GEOREF.rows,
        cols=GEOREF.cols,
    )
    with pytest.raises(ValueError, match=f"does not cover the map's {side} side"):
        Triangulated.onto(lat, lon, moved)


def test_a_run_on_a_grid_not_covering_the_map_is_refused_naming_the_side(tmp_path):
    path = samples.write_rotated_currents(tmp_path / "roms.nc", CENTRE, 20.0, START, 2)
    moved = Georef(north=10.44, west=99.8, lat_step=0.02, lon_step=0.02, rows=24, cols=20)
    # The file's latitudes and longitudes reach the box's edges, its points' hull does not.
    forcing = open_forcing(path, "currents", box=(moved.south, moved.north, 99.8, 100.2))
    # Named by its file, as every forcing error is.
    with pytest.raises(
        ForcingError, match=rf"^{re.escape(str(path))}: .*does not cover the map's north side"
    ):
        DriftSeries(moved, currents=forcing)


def test_a_rectilinear_2d_grid_takes_the_separable_path(tmp_path, loaded, shear):
    path = samples.write_cmems_currents(
        tmp_path / "f.nc", (37.0, 38.0, 23.0, 24.0), START, 2, shear
    )
    ds = loaded(path).isel(depth=0)
    lat2, lon2 = xr.broadcast(ds.latitude, ds.longitude)
    ds = ds.rename({"latitude": "y", "longitude": "x"}).drop_vars(["y", "x"])
    ds = ds.assign_coords(
        nav_lat=(("y", "x"), lat2.values, {"units": "degrees_north"}),
        nav_lon=(("y", "x"), lon2.values, {"units": "degrees_east"}),
    )
    forcing = open_forcing(ds, "currents", box=(37.2, 37.6, 23.2, 23.6))
    assert forcing.eastward.dims == ("time", "lat", "lon")
    reference = open_forcing(path, "currents", box=(37.2, 37.6, 23.2, 23.6))
    np.testing.assert_array_equal(forcing.lat.values, reference.lat.values)
    np.testing.assert_array_equal(forcing.lon.values, reference.lon.values)
    np.testing.assert_array_equal(forcing.eastward.values, reference.eastward.values)
