"""Grid-relative velocities: recognised by their standard names and their products' names,
turned east/north by the grid's angle, its grid mapping or its grid lines (in this order),
refused in one line when nothing turns them, and the frame recorded in the attributes.

The samples hold a uniform east/north field as components along their grids' axes, which lie
about 46 degrees (polar stereographic, straight meridian 70 E) and 48 degrees (Lambert
conformal, central meridian 30 W) from east over the box: read unturned, they are far off."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
pyproj = pytest.importorskip("pyproj")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ..forcing_support import BOX, START  # noqa: E402

CURRENT = (0.25, -0.12)
WIND = (8.0, -4.0)
# MEPS's grid with its central meridian moved far west of the box.
LAMBERT = {**samples.LAMBERT_PROJECTION, "longitude_of_central_meridian": -30.0}
SPACING = 10_000.0
STERE = "grid_mapping projection_stere (polar_stereographic)"
LINES = "the grid lines of lat, lon"


def _currents(tmp_path, loaded, **options):
    path = samples.write_polar_stereographic_currents(
        tmp_path / "norkyst.nc", BOX, START, 2, samples.uniform(*CURRENT), spacing=SPACING,
        **options,
    )  # fmt: skip
    return loaded(path)


def _winds(tmp_path, loaded, **options):
    path = samples.write_lambert_winds(
        tmp_path / "meps.nc", BOX, START, 2, samples.uniform(*WIND), spacing=SPACING,
        projection=LAMBERT, **options,
    )  # fmt: skip
    return loaded(path)


def _standard_names(x, y):
    def alter(ds, east, north):
        for name, standard in ((east, x), (north, y)):
            if standard is None:
                ds[name].attrs.pop("standard_name", None)
            else:
                ds[name].attrs["standard_name"] = standard
        return ds

    return alter


def _renamed(x, y, standard=(None, None)):
    def alter(ds, east, north):
        ds = ds.rename({east: x, north: y})
        return _standard_names(*standard)(ds, x, y)

    return alter


def _beside_angle(ds, east, north):
    """ROMS's way: u/v saying nothing of their frame, beside the grid's angle (degrees)."""
    ds = _standard_names(None, None)(ds, east, north)
    for name in (east, north):
        del ds[name].attrs["grid_mapping"]
    del ds["projection_stere"]
    turned = (ds["lon"].values.astype(np.float64) - 70.0 + 180.0) % 360.0 - 180.0
    ds["angle"] = (("Y", "X"), -turned, {"units": "degrees"})
    return ds


def _unchanged(ds, east, north):
    return ds


def _analytic(kind):
    return CURRENT if kind == "currents" else WIND


# (id, kind, alteration of the sample, the frame's cue: None for east/north as read)
RECOGNITION = [
    ("MET Norway x_sea_water_velocity", "currents", _unchanged, "x_sea_water_velocity"),
    ("CF sea_water_x_velocity", "currents", _standard_names(
        "sea_water_x_velocity", "sea_water_y_velocity"), "sea_water_x_velocity"),
    ("CF grid_eastward_sea_water_velocity", "currents", _standard_names(
        "grid_eastward_sea_water_velocity", "grid_northward_sea_water_velocity"),
        "grid_eastward_sea_water_velocity"),
    ("u/v beside the grid's angle", "currents", _beside_angle, "u/v beside angle"),
    ("eastward standard names", "currents", _standard_names(
        "eastward_sea_water_velocity", "northward_sea_water_velocity"), None),
    ("MEPS x_wind_10m (x_wind)", "winds", _unchanged, "x_wind"),
    ("CF grid_eastward_wind", "winds", _standard_names(
        "grid_eastward_wind", "grid_northward_wind"), "grid_eastward_wind"),
    ("x_wind_10m by its name", "winds", _standard_names(None, None), "named x_wind_10m"),
    ("x_wind by its name", "winds", _renamed("x_wind", "y_wind"), "named x_wind"),
    ("eastward_wind standard names", "winds", _renamed(
        "u10", "v10", ("eastward_wind", "northward_wind")), None),
]  # fmt: skip


@pytest.mark.parametrize(
    ("kind", "alter", "cue"),
    [pytest.param(kind, alter, cue, id=name) for name, kind, alter, cue in RECOGNITION],
)
def test_grid_relative_components_are_recognised_and_turned(tmp_path, loaded, kind, alter, cue):
    ds = _currents(tmp_path, loaded) if kind == "currents" else _winds(tmp_path, loaded)
    east, north = ("u", "v") if kind == "currents" else ("x_wind_10m", "y_wind_10m")
    # The surface, and the one height of the winds.
    raw = {name: ds[name].isel({ds[name].dims[1]: 0}).values for name in (east, north)}
    ds = alter(ds, east, north)
    forcing = open_forcing(ds, kind)
    frame = forcing.attrs["source_frames"]
    if cue is None:
        assert frame == "east/north"
        # Read as they are: the grid's components, not the analytic east/north.
        np.testing.assert_allclose(forcing.eastward.values, raw[east], rtol=1e-6)
        np.testing.assert_allclose(forcing.northward.values, raw[north], rtol=1e-6)
        return
    assert frame.startswith(f"grid x/y ({cue}) rotated to east/north by ")
    east_value, north_value = _analytic(kind)
    speed = float(np.hypot(east_value, north_value))
    np.testing.assert_allclose(forcing.eastward.values, east_value, atol=1e-5 * speed)
    np.testing.assert_allclose(forcing.northward.values, north_value, atol=1e-5 * speed)


def _wkt_only(attribute):
    def alter(ds):
        wkt = pyproj.CRS.from_cf(dict(ds["projection_stere"].attrs)).to_wkt()
        ds["projection_stere"].attrs = {attribute: wkt}
        return ds

    return alter


# An angle other than the projection's: the rotation by it shows it was taken first.
ANGLE = np.radians(30.0)


def _constant_angle(ds):
    ds["angle"] = (("Y", "X"), np.full(ds["lat"].shape, ANGLE), {"units": "radians"})
    return ds


def _no_grid_mapping(ds):
    for name in ("u", "v"):
        del ds[name].attrs["grid_mapping"]
    return ds.drop_vars("projection_stere")


def _x_reversed(ds):
    return _no_grid_mapping(ds).isel(X=slice(None, None, -1))


# (id, sample options, alteration, what rotates them, tolerance on the analytic field relative
# to its speed; None: the stored components are turned by ANGLE)
SOURCES = [
    ("the angle before the grid mapping", {}, _constant_angle, "angle", None),
    ("the CF grid mapping", {}, None, STERE, 1e-5),
    ("the grid mapping as crs_wkt", {}, _wkt_only("crs_wkt"), STERE, 1e-5),
    ("the grid mapping as spatial_ref", {}, _wkt_only("spatial_ref"), STERE, 1e-5),
    ("the grid lines, double precision", {"latlon_dtype": "f8"}, _no_grid_mapping, LINES, 1e-3),
    ("the grid lines, single precision", {}, _no_grid_mapping, LINES, 2e-3),
    ("the grid lines, x decreasing", {"latlon_dtype": "f8"}, _x_reversed, LINES, 1e-3),
]  # fmt: skip


@pytest.mark.parametrize(
    ("options", "alter", "by", "tolerance"),
    [pytest.param(*row[1:], id=row[0]) for row in SOURCES],
)
def test_each_source_of_the_rotation_in_its_order(tmp_path, loaded, options, alter, by, tolerance):
    ds = _currents(tmp_path, loaded, **options)
    if alter is not None:
        ds = alter(ds)
    stored = tuple(ds[name].isel(depth=0).values for name in ("u", "v"))
    forcing = open_forcing(ds, "currents")
    assert forcing.attrs["source_variables"] == f"u, v rotated by {by}"
    assert forcing.attrs["source_frames"] == (
        f"grid x/y (x_sea_water_velocity) rotated to east/north by {by}"
    )
    if tolerance is None:
        x, y = stored
        east = x * np.cos(ANGLE) - y * np.sin(ANGLE)
        north = x * np.sin(ANGLE) + y * np.cos(ANGLE)
        np.testing.assert_allclose(forcing.eastward.values, east, atol=1e-7)
        np.testing.assert_allclose(forcing.northward.values, north, atol=1e-7)
        return
    speed = float(np.hypot(*CURRENT))
    np.testing.assert_allclose(forcing.eastward.values, CURRENT[0], atol=tolerance * speed)
    np.testing.assert_allclose(forcing.northward.values, CURRENT[1], atol=tolerance * speed)


def _latlon_grid(tmp_path, loaded, standard=("x_wind", "y_wind")):
    ds = loaded(samples.write_era5_winds(tmp_path / "winds.nc", BOX, START, 2))
    return _standard_names(*standard)(ds, "u10", "v10")


def _with_mapping(attrs, present=True):
    def make(tmp_path, loaded):
        ds = _latlon_grid(tmp_path, loaded)
        for name in ("u10", "v10"):
            ds[name].attrs["grid_mapping"] = "crs"
        if present:
            ds["crs"] = ((), 0, attrs)
        return ds, "winds"

    return make


def _untold_on_projection(tmp_path, loaded):
    return _standard_names(None, None)(_currents(tmp_path, loaded), "u", "v"), "currents"


REFUSALS = [
    (
        "nothing to rotate by",
        lambda tmp_path, loaded: (_latlon_grid(tmp_path, loaded), "winds"),
        "u10/v10 are grid-relative (x_wind) but there is no 'angle' variable, no grid_mapping "
        "and no 2-D latitude/longitude to rotate them to east/north",
    ),
    (
        "an unreadable grid mapping",
        _with_mapping({"grid_mapping_name": "bent_cone"}),
        "u10/v10 are grid-relative (x_wind) but there is no 'angle' variable, no usable "
        "grid_mapping (the grid mapping crs cannot be read (",
    ),
    (
        "a grid mapping that is not there",
        _with_mapping({}, present=False),
        "no usable grid_mapping (u10's grid_mapping crs is not in the file)",
    ),
    (
        "u/v on a projected grid saying nothing",
        _untold_on_projection,
        "u/v on the polar_stereographic grid of projection_stere have no standard_name telling "
        "east/north (eastward_sea_water_velocity/northward_sea_water_velocity) from "
        "grid-relative (sea_water_x_velocity/sea_water_y_velocity); give them one",
    ),
]


@pytest.mark.parametrize(
    ("make", "message"), [pytest.param(make, m, id=name) for name, make, m in REFUSALS]
)
def test_grid_relative_components_with_no_rotation_are_refused_in_one_line(
    tmp_path, loaded, make, message
):
    ds, kind = make(tmp_path, loaded)
    path = tmp_path / "refused.nc"
    ds.to_netcdf(path)
    with pytest.raises(ForcingError) as caught:
        open_forcing(path, kind)
    text = str(caught.value)
    assert text.startswith(f"{path}: ")
    assert message in text
    assert "\n" not in text


def test_the_run_records_the_frames_and_grids_of_its_forcing(tmp_path):
    from kelvane_lab.maps import bundled_map_path
    from kelvane_lab.scenarios import run

    box = samples.saronic_box()
    currents = samples.write_polar_stereographic_currents(
        tmp_path / "norkyst.nc", box, START, 3, samples.uniform(*CURRENT), spacing=20_000.0
    )
    winds = samples.write_era5_winds(tmp_path / "era5.nc", box, START, 3)
    ds = run(
        bundled_map_path("saronic_gulf"), sources=[(72, 140)], start=START, duration="1h",
        step="30min", currents=currents, winds=winds,
    )  # fmt: skip
    assert ds.attrs["currents_variables"] == f"u, v rotated by {STERE}"
    assert ds.attrs["currents_frames"] == (
        f"grid x/y (x_sea_water_velocity) rotated to east/north by {STERE}"
    )
    assert ds.attrs["currents_grids"] == "projection projection_stere (polar_stereographic) on X, Y"
    assert ds.attrs["winds_frames"] == "east/north"
    assert ds.attrs["winds_grids"] == "latitude/longitude latitude, longitude"
