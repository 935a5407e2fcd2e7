"""open_forcing reads the products' axes as they are (names, directions, longitude
conventions, depth, 2-D curvilinear grids) into (time, lat, lon), lat ascending, lon in
-180..180."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import open_forcing, samples  # noqa: E402

from ..forcing_support import START, shear_east  # noqa: E402

WRITERS = {
    "cmems": (samples.write_cmems_currents, "currents"),
    "hycom": (samples.write_hycom_currents, "currents"),
    "era5": (samples.write_era5_winds, "winds"),
}


@pytest.mark.parametrize("product", sorted(WRITERS))
@pytest.mark.parametrize(
    "box",
    [(37.1, 37.7, 23.2, 23.9), (37.1, 37.7, -0.6, 0.7), (37.1, 37.7, -179.5, -178.2)],
    ids=["east", "straddling-0", "far-west"],
)
def test_normal_form(tmp_path, shear, product, box):
    writer, kind = WRITERS[product]
    south, north, west, east = box
    path = writer(tmp_path / "f.nc", (36.5, 38.5, west - 1, east + 1), START, 3, shear)
    forcing = open_forcing(path, kind, box=box)
    assert forcing.eastward.dims == ("time", "lat", "lon")
    assert forcing.eastward.dtype == np.float64
    lat, lon = forcing.lat.values, forcing.lon.values
    assert (np.diff(lat) > 0).all()
    assert (np.diff(lon) > 0).all()
    assert lat[0] <= south
    assert lat[-1] >= north
    assert lon[0] <= west
    assert lon[-1] >= east
    assert lon.min() >= -180
    assert lon.max() < 180
    tolerance = 1e-3 if product != "cmems" else 1e-6
    expected = np.broadcast_to(shear_east(lat)[None, :, None], forcing.eastward.shape)
    np.testing.assert_allclose(forcing.eastward.values, expected, atol=tolerance)
    np.testing.assert_allclose(forcing.northward.values, -0.02, atol=tolerance)


# renames applied to a CMEMS-like file, and the attributes then set on the renamed axes
AXIS_NAMES = [
    ({"latitude": "lat", "longitude": "lon"}, {}),
    ({"latitude": "nav_lat", "longitude": "nav_lon", "time": "time_counter"}, {}),
    ({"latitude": "y", "longitude": "x", "time": "t"}, {}),
    ({"time": "MT", "depth": "deptht"}, {}),
    ({"time": "valid_time"}, {}),
    # Only the units tell: no standard_name, no usual name.
    ({"latitude": "rlat", "longitude": "rlon"}, {"rlat": "degrees_N", "rlon": "degree_east"}),
]


@pytest.mark.parametrize(("renames", "units"), AXIS_NAMES)
def test_axis_names(tmp_path, loaded, shear, renames, units):
    path = samples.write_cmems_currents(
        tmp_path / "f.nc", (37.0, 38.0, 23.0, 24.0), START, 3, shear
    )
    ds = loaded(path).rename(renames)
    for name in ds.variables:
        if name not in ("uo", "vo"):
            ds[name].attrs.pop("standard_name", None)
            ds[name].attrs.pop("axis", None)
    for name, unit in units.items():
        ds[name].attrs["units"] = unit
    ds.to_netcdf(tmp_path / "renamed.nc")
    forcing = open_forcing(
        tmp_path / "renamed.nc",
        "currents",
        box=(37.2, 37.4, 23.2, 23.4),
        start="2024-07-01T00:30",
        end="2024-07-01T01:30",
    )
    assert forcing.sizes["time"] == 3
    np.testing.assert_allclose(
        forcing.eastward.values,
        np.broadcast_to(shear_east(forcing.lat.values)[None, :, None], forcing.eastward.shape),
        atol=1e-6,
    )


@pytest.mark.parametrize(
    ("levels", "positive", "depth", "factor"),
    [
        ((0.494, 1.54, 10.5), "down", None, 1.0),
        ((10.5, 1.54, 0.494), "down", None, 1.0),
        ((0.494, 1.54, 10.5), "down", 10.5, samples.DEEP_LEVEL_FACTOR),
        ((0.0, -2.0, -10.0), "up", None, 1.0),
        ((0.0, -2.0, -10.0), "up", 10.0, samples.DEEP_LEVEL_FACTOR),
    ],
)
def test_depth_level(tmp_path, levels, positive, depth, factor):
    path = samples.write_cmems_currents(
        tmp_path / "f.nc", (37.0, 38.0, 23.0, 24.0), START, 2, samples.uniform(0.4, 0.2)
    )
    with xr.open_dataset(path) as ds:
        ds = ds.load()
    # The file's levels hold the surface field first and the deep one after it; relabelling
    # them puts the surface wherever the case says the level nearest 0 is.
    order = np.argsort(np.abs(np.asarray(levels)))
    ds = ds.isel(depth=np.argsort(order)).assign_coords(depth=("depth", list(levels)))
    ds["depth"].attrs.update(positive=positive, units="m")
    forcing = open_forcing(ds, "currents", depth=depth)
    np.testing.assert_allclose(forcing.eastward.values, 0.4 * factor, atol=1e-6)
    np.testing.assert_allclose(forcing.northward.values, 0.2 * factor, atol=1e-6)


def _curvilinear(shear):
    # A NEMO-like grid turned by about 14 degrees: 2-D nav_lat/nav_lon over (y, x).
    y, x = np.meshgrid(np.arange(40), np.arange(50), indexing="ij")
    lat = 37.0 + 0.02 * y + 0.005 * x
    lon = 23.0 + 0.02 * x - 0.005 * y
    times = np.datetime64(START, "ns") + np.arange(3) * np.timedelta64(1, "h")
    hours = np.arange(3.0)[:, None, None]
    east, north = shear(hours, lat[None], lon[None])
    return xr.Dataset(
        {
            "uo": (("time_counter", "y", "x"), east, {"units": "m/s"}),
            "vo": (("time_counter", "y", "x"), north, {"units": "m/s"}),
        },
        coords={
            "time_counter": times,
            "nav_lat": (("y", "x"), lat, {"units": "degrees_north"}),
            "nav_lon": (("y", "x"), lon, {"units": "degrees_east"}),
        },
    )


@pytest.mark.parametrize("margin", [0, 3])
def test_curvilinear_grid_kept_2d_and_subset(shear, margin):
    ds = _curvilinear(shear)
    box = (37.3, 37.5, 23.3, 23.5)
    forcing = open_forcing(ds, "currents", box=box, margin=margin)
    assert forcing.eastward.dims == ("time", "y", "x")
    lat = forcing.lat.values
    assert lat.shape == forcing.eastward.shape[1:]
    assert forcing.eastward.shape[1] < ds.sizes["y"]
    assert forcing.eastward.shape[2] < ds.sizes["x"]
    # Every grid point of the box is kept, with the margin's rows and columns around them.
    inside = (ds.nav_lat >= box[0]) & (ds.nav_lat <= box[1])
    inside &= (ds.nav_lon >= box[2]) & (ds.nav_lon <= box[3])
    kept = np.isin(ds.nav_lat.values[inside.values], lat)
    assert kept.all()
    np.testing.assert_allclose(
        forcing.eastward.values, np.broadcast_to(shear_east(lat), forcing.eastward.shape)
    )
