"""ROMS native history files (u and v on their C-grid faces, sigma levels, the grid's angle and
masks): read as the analytic field at the rho points, the mean of the two faces around each,
without the rho grid's edge rows and columns, land NaN by the masks, the surface level, turned
east and north by the angle, the grid from a separate grid file when given, and only the box
read."""

import tracemalloc

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ...forcing_support import START  # noqa: E402

CENTRE = (10.0, 100.0)
SHAPE = (24, 30)


def linear(lat, lon):
    return 0.3 + 2.0 * (lat - 10.0) - 1.5 * (lon - 100.0)


def linear_field(hours, lat, lon):
    return linear(lat, lon) + 0.1 * hours, 0.5 * linear(lat, lon) - 0.05 * hours


def expected(forcing):
    hours = (forcing.time.values - np.datetime64(START)) / np.timedelta64(1, "h")
    hours = hours[:, None, None]
    return linear_field(hours, forcing.lat.values[None], forcing.lon.values[None])


def assert_analytic(forcing, atol=2e-6):
    east, north = expected(forcing)
    water = np.isfinite(forcing.eastward.values)
    np.testing.assert_allclose(forcing.eastward.values[water], east[water], atol=atol)
    np.testing.assert_allclose(forcing.northward.values[water], north[water], atol=atol)
    np.testing.assert_array_equal(np.isfinite(forcing.northward.values), water)


@pytest.mark.parametrize(
    ("rotation", "angle_units"), [(30.0, "radians"), (-50.0, "radians"), (120.0, "degrees")]
)
def test_the_faces_are_averaged_to_the_rho_points_and_turned_east_and_north(
    tmp_path, rotation, angle_units
):
    path = samples.write_roms_history(
        tmp_path / "ocean_his.nc",
        CENTRE,
        rotation,
        START,
        3,
        linear_field,
        shape=SHAPE,
        angle_units=angle_units,
    )
    forcing = open_forcing(path, "currents")
    assert forcing.eastward.dims == ("time", "y", "x")
    assert forcing.attrs["source_variables"] == "u, v rotated by angle"
    assert "averaged from their faces to the rho points" in forcing.attrs["staggering"]
    assert np.isfinite(forcing.eastward.values).all()
    assert_analytic(forcing)


def test_the_rho_grid_s_edge_rows_and_columns_are_left_out(tmp_path):
    path = samples.write_roms_history(tmp_path / "his.nc", CENTRE, 30.0, START, 2, shape=SHAPE)
    forcing = open_forcing(path, "currents")
    with xr.open_dataset(path) as ds:
        lat, lon = ds.lat_rho.values, ds.lon_rho.values
    assert forcing.eastward.shape == (2, SHAPE[0] - 2, SHAPE[1] - 2)
    np.testing.assert_array_equal(forcing.lat.values, lat[1:-1, 1:-1])
    np.testing.assert_array_equal(forcing.lon.values, lon[1:-1, 1:-1])


def test_land_is_nan_where_the_rho_point_or_one_of_its_faces_is_masked(tmp_path):
    land = (9.95, 10.4, 99.8, 100.02)
    path = samples.write_roms_history(
        tmp_path / "his.nc", CENTRE, 25.0, START, 2, linear_field, shape=SHAPE, land=land
    )
    with xr.open_dataset(path) as ds:
        rho, u, v = (ds[f"mask_{k}"].values == 0 for k in ("rho", "u", "v"))
        # The file holds 0, not its fill, on the land faces: only the masks tell land.
        assert (ds.u.values[:, :, u] == 0).all()
        assert (ds.v.values[:, :, v] == 0).all()
    on_land = rho[1:-1, 1:-1] | u[1:-1, :-1] | u[1:-1, 1:] | v[:-1, 1:-1] | v[1:, 1:-1]
    assert 0 < on_land.sum() < on_land.size / 2
    forcing = open_forcing(path, "currents")
    for name in ("eastward", "northward"):
        np.testing.assert_array_equal(np.isnan(forcing[name].values), on_land[None].repeat(2, 0))
    assert_analytic(forcing)


def test_the_surface_sigma_level_is_read_and_said(tmp_path):
    path = samples.write_roms_history(
        tmp_path / "his.nc", CENTRE, 0.0, START, 2, samples.uniform(0.4, -0.2), levels=5
    )
    forcing = open_forcing(path, "currents")
    # The levels below the surface hold DEEP_LEVEL_FACTOR times the field.
    np.testing.assert_allclose(forcing.eastward.values, 0.4, atol=1e-7)
    np.testing.assert_allclose(forcing.northward.values, -0.2, atol=1e-7)
    assert forcing.attrs["vertical_level"] == "s_rho = -0.1, the highest sigma level (the surface)"


def test_a_depth_on_sigma_levels_is_refused_in_one_line(tmp_path):
    path = samples.write_roms_history(tmp_path / "his.nc", CENTRE, 0.0, START, 2)
    with pytest.raises(ForcingError, match=r"his\.nc: its levels s_rho are terrain-following") as e:
        open_forcing(path, "currents", depth=5.0)
    assert "\n" not in str(e.value)


def test_the_grid_comes_from_a_separate_grid_file(tmp_path):
    land = (9.95, 10.4, 99.8, 100.02)
    options = {"shape": SHAPE, "land": land}
    with_grid = samples.write_roms_history(
        tmp_path / "his.nc", CENTRE, 40.0, START, 2, linear_field, **options
    )
    bare = samples.write_roms_history(
        tmp_path / "bare.nc", CENTRE, 40.0, START, 2, linear_field, with_grid=False, **options
    )
    grid = samples.write_roms_grid(tmp_path / "grd.nc", CENTRE, 40.0, **options)
    with xr.open_dataset(bare) as ds:
        assert "lat_rho" not in ds.variables
        assert "angle" not in ds.variables
    from_grid = open_forcing(bare, "currents", grid=grid)
    own = open_forcing(with_grid, "currents")
    np.testing.assert_array_equal(from_grid.eastward.values, own.eastward.values)
    np.testing.assert_array_equal(from_grid.northward.values, own.northward.values)
    assert from_grid.attrs["grid_file"] == str(grid)
    assert "grid_file" not in own.attrs
    assert_analytic(from_grid)


def test_the_grid_file_s_angle_and_masks_replace_the_history_s(tmp_path):
    # A history file whose own grid is of another rotation and has no land.
    path = samples.write_roms_history(
        tmp_path / "his.nc", CENTRE, 40.0, START, 2, samples.uniform(0.3, 0.1), shape=SHAPE
    )
    land = (9.95, 10.4, 99.8, 100.02)
    grid = samples.write_roms_grid(tmp_path / "grd.nc", CENTRE, 0.0, shape=SHAPE, land=land)
    forcing = open_forcing(path, "currents", grid=grid)
    assert np.isnan(forcing.eastward.values).any()
    # Turned by the grid file's angle (0): the components along the history's turned axes.
    water = np.isfinite(forcing.eastward.values)
    theta = np.radians(40.0)
    np.testing.assert_allclose(
        forcing.eastward.values[water], 0.3 * np.cos(theta) + 0.1 * np.sin(theta), atol=1e-6
    )


@pytest.mark.parametrize(
    ("problem", "message"),
    [
        (
            "no grid",
            r"bare\.nc: no lat_rho/lon_rho of the rho points; give the grid file with grid",
        ),
        ("grid of another shape", r"grd\.nc: its rho points are 20 x 30 but .*bare\.nc's u faces"),
    ],
)
def test_a_history_without_its_grid_is_refused_in_one_line(tmp_path, problem, message):
    bare = samples.write_roms_history(
        tmp_path / "bare.nc", CENTRE, 0.0, START, 2, shape=SHAPE, with_grid=False
    )
    grid = None
    if problem == "grid of another shape":
        grid = samples.write_roms_grid(tmp_path / "grd.nc", CENTRE, 0.0, shape=(20, 30))
    with pytest.raises(ForcingError, match=message) as refused:
        open_forcing(bare, "currents", grid=grid)
    assert "\n" not in str(refused.value)


def test_only_the_box_is_read_and_it_is_the_field_there(tmp_path):
    # 200 x 400 rho points, 12 records of 3 levels: about 23 MB of float32 once decoded.
    path = samples.write_roms_history(
        tmp_path / "big.nc", CENTRE, 30.0, START, 12, linear_field, shape=(200, 400), levels=3
    )
    with xr.open_dataset(path) as ds:
        full = ds.u.nbytes + ds.v.nbytes
    box = (9.95, 10.05, 99.95, 100.05)
    tracemalloc.start()
    try:
        forcing = open_forcing(
            path, "currents", box=box, start="2024-07-01T03:30", end="2024-07-01T05:30"
        )
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert forcing.sizes["time"] == 4
    assert forcing.eastward.shape[1] * forcing.eastward.shape[2] < 200 * 400 / 20
    # The grid's 2-D coordinates and masks (a few MB) and the box's faces; not the whole.
    assert peak < full / 3, (peak, full)
    assert_analytic(forcing)
    assert float(forcing.lat.min()) <= box[0]
    assert float(forcing.lat.max()) >= box[1]


def test_history_files_are_joined_along_time(tmp_path):
    first = samples.write_roms_history(
        tmp_path / "his_0001.nc", CENTRE, 30.0, START, 3, samples.uniform(0.2, 0.1)
    )
    second = samples.write_roms_history(
        tmp_path / "his_0002.nc", CENTRE, 30.0, "2024-07-01T03:00", 3, samples.uniform(0.2, 0.1)
    )
    forcing = open_forcing([second, first], "currents")
    assert forcing.sizes["time"] == 6
    assert forcing.attrs["source_files"] == f"{first}; {second}"
    np.testing.assert_allclose(forcing.eastward.values, 0.2, atol=1e-7)
