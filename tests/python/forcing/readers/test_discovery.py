"""open_forcing finds the velocity components by standard_name, then by the products' usual
names, or as named, and rotates grid-relative components to east and north."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import open_forcing, samples  # noqa: E402

from ..forcing_support import BOX, START  # noqa: E402


def _rename(ds, east, north, east_sn=None, north_sn=None):
    ds = ds.rename({name: new for name, new in zip(_pair(ds), (east, north), strict=True)})
    for name, standard in ((east, east_sn), (north, north_sn)):
        ds[name].attrs.pop("standard_name", None)
        if standard:
            ds[name].attrs["standard_name"] = standard
    return ds


def _pair(ds):
    return [n for n in ("uo", "vo", "u10", "v10") if n in ds.data_vars]


# kind, writer, (east, north) names and standard names given to the file, variables=, expected
CASES = [
    (
        "currents",
        "cmems",
        ("cur_e", "cur_n"),
        ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
        None,
        ("cur_e", "cur_n"),
    ),
    ("currents", "cmems", ("uo", "vo"), (None, None), None, ("uo", "vo")),
    ("currents", "cmems", ("water_u", "water_v"), (None, None), None, ("water_u", "water_v")),
    ("currents", "cmems", ("u", "v"), (None, None), None, ("u", "v")),
    ("currents", "cmems", ("a", "b"), (None, None), ("a", "b"), ("a", "b")),
    ("winds", "era5", ("u10", "v10"), (None, None), None, ("u10", "v10")),
    ("winds", "era5", ("UGRD", "VGRD"), (None, None), None, ("UGRD", "VGRD")),
    (
        "winds",
        "era5",
        ("eastward_wind", "northward_wind"),
        (None, None),
        None,
        ("eastward_wind", "northward_wind"),
    ),
    ("winds", "era5", ("w_e", "w_n"), ("eastward_wind", "northward_wind"), None, ("w_e", "w_n")),
]


@pytest.mark.parametrize(("kind", "writer", "names", "standard", "variables", "expected"), CASES)
def test_components_found(tmp_path, loaded, kind, writer, names, standard, variables, expected):
    write = samples.write_cmems_currents if writer == "cmems" else samples.write_era5_winds
    ds = loaded(write(tmp_path / "f.nc", BOX, START, 2, samples.uniform(0.3, -0.4)))
    ds = _rename(ds, *names, *standard)
    forcing = open_forcing(ds, kind, variables=variables)
    assert forcing.attrs["source_variables"] == ", ".join(expected)
    np.testing.assert_allclose(forcing.eastward.values, 0.3, atol=1e-4)
    np.testing.assert_allclose(forcing.northward.values, -0.4, atol=1e-4)


def test_standard_name_wins_over_usual_names(tmp_path, loaded):
    ds = loaded(samples.write_cmems_currents(tmp_path / "f.nc", BOX, START, 2))
    # u/v are a usual pair, but here they are the Stokes drift: the standard names tell.
    ds = _rename(ds, "u", "v", "sea_surface_wave_stokes_drift_x_velocity", None)
    ds["ce"] = ds["u"] * 0 + 1.5
    ds["cn"] = ds["v"] * 0 - 1.5
    ds["ce"].attrs.update(units="m s-1", standard_name="eastward_sea_water_velocity")
    ds["cn"].attrs.update(units="m s-1", standard_name="northward_sea_water_velocity")
    forcing = open_forcing(ds, "currents")
    assert forcing.attrs["source_variables"] == "ce, cn"
    np.testing.assert_allclose(forcing.eastward.values, 1.5)


@pytest.mark.parametrize("angle_degrees", [0.0, 90.0, -30.0, 180.0])
def test_grid_relative_components_rotated_by_angle(tmp_path, loaded, angle_degrees):
    x, y = 0.3, -0.1
    ds = loaded(
        samples.write_cmems_currents(tmp_path / "f.nc", BOX, START, 2, samples.uniform(x, y))
    )
    ds = _rename(ds, "ux", "vy", "sea_water_x_velocity", "sea_water_y_velocity")
    # The angle varies over the grid, so a rotation applied to the wrong points shows.
    lat, lon = np.meshgrid(ds.latitude, ds.longitude, indexing="ij")
    angle = np.radians(angle_degrees) + 0.01 * (lat - 37.0) - 0.02 * (lon - 23.0)
    ds["angle"] = (("latitude", "longitude"), angle, {"units": "radians"})
    forcing = open_forcing(ds, "currents", box=(37.2, 37.6, 23.3, 23.8))
    picked = ds.angle.sel(latitude=forcing.lat, longitude=forcing.lon, method="nearest")
    expected = np.broadcast_to(picked.values, forcing.eastward.shape)
    np.testing.assert_allclose(
        forcing.eastward.values, x * np.cos(expected) - y * np.sin(expected), atol=1e-6
    )
    np.testing.assert_allclose(
        forcing.northward.values, x * np.sin(expected) + y * np.cos(expected), atol=1e-6
    )
    assert forcing.attrs["source_variables"] == "ux, vy rotated by angle"
