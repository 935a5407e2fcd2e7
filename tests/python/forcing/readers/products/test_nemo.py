"""NEMO's staggered grid_U and grid_V files: given together (several of each along time, in any
order), each grid_U file is paired with the grid_V file of its times, and both averaged to the
T points (on the grid_T or mesh_mask file's T grid when given, else midway between the U and the
V points), as the analytic field there; the components stay marked as along the grid's axes; a
file without its partner is refused in one line."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402
from kelvane_lab.forcing.readers.discovery import find_variables  # noqa: E402
from kelvane_lab.forcing.readers.products.base import Opened  # noqa: E402
from kelvane_lab.forcing.readers.staggering import arrange  # noqa: E402

from ...forcing_support import BOX, START  # noqa: E402

INNER = (37.2, 37.8, 23.2, 23.8)
LAND = (37.6, 38.0, 23.0, 23.3)


def linear_field(hours, lat, lon):
    east = 0.2 + 1.5 * (lat - 37.5) - 0.8 * (lon - 23.5) + 0.02 * hours
    return east, 0.1 - 0.6 * (lat - 37.5) + 0.4 * (lon - 23.5) - 0.01 * hours


def steady_field(hours, lat, lon):
    return linear_field(0.0 * hours, lat, lon)


def assert_analytic(forcing, field=linear_field, atol=1e-5):
    # NEMO writes its latitudes and longitudes in float32: the field at them is known to 1e-5.
    hours = np.arange(forcing.sizes["time"])[:, None, None]
    east, north = field(hours, forcing.lat.values[:, None], forcing.lon.values[None, :])
    water = np.isfinite(forcing.eastward.values)
    np.testing.assert_allclose(forcing.eastward.values[water], east[water], atol=atol)
    np.testing.assert_allclose(forcing.northward.values[water], north[water], atol=atol)
    np.testing.assert_array_equal(np.isfinite(forcing.northward.values), water)


@pytest.mark.parametrize("names", [("uo", "vo"), ("vozocrtx", "vomecrty")])
@pytest.mark.parametrize("grid", ["none", "grid_T", "mesh_mask"])
def test_u_and_v_files_are_paired_and_averaged_to_the_t_points(tmp_path, names, grid):
    u, v, t = samples.write_nemo_currents(
        tmp_path / "run", BOX, START, 3, linear_field, names=names
    )
    given = {"none": None, "grid_T": t, "mesh_mask": None}[grid]
    if grid == "mesh_mask":
        given = samples.write_nemo_mesh_mask(tmp_path / "mesh_mask.nc", BOX)
    forcing = open_forcing([u, v], "currents", box=INNER, grid=given)
    assert forcing.eastward.dims == ("time", "lat", "lon")
    assert forcing.attrs["source_files"] == f"{u} + {v}"
    assert forcing.attrs["source_variables"].startswith(f"{names[0]}, {names[1]}")
    assert "to the T points" in forcing.attrs["staggering"]
    assert ("midway between the U points" in forcing.attrs["staggering"]) == (grid == "none")
    with xr.open_dataset(t) as ds:
        lat_t, lon_t = ds.nav_lat.values[:, 0], ds.nav_lon.values[0, :]
    # The T points the file has, but its first row and column (without a face south and west).
    for read, written in ((forcing.lat.values, lat_t), (forcing.lon.values, lon_t)):
        assert (np.abs(read[:, None] - written[None, 1:]).min(axis=1) < 1e-5).all()
    assert np.isfinite(forcing.eastward.values).all()
    assert_analytic(forcing)


def test_land_from_the_mesh_mask_and_the_fill_is_nan(tmp_path):
    u, v, _ = samples.write_nemo_currents(tmp_path / "run", BOX, START, 2, linear_field, land=LAND)
    mesh = samples.write_nemo_mesh_mask(tmp_path / "mesh_mask.nc", BOX, land=LAND)
    with xr.open_dataset(mesh) as ds:
        tmask, umask, vmask = (ds[n].values[0, 0] == 0 for n in ("tmask", "umask", "vmask"))
    on_land = tmask[1:, 1:] | umask[1:, :-1] | umask[1:, 1:] | vmask[:-1, 1:] | vmask[1:, 1:]
    for grid in (None, mesh):
        forcing = open_forcing([u, v], "currents", grid=grid)
        assert forcing.eastward.shape[1:] == on_land.shape
        np.testing.assert_array_equal(np.isnan(forcing.eastward.values[0]), on_land)
        assert_analytic(forcing)


def test_several_files_of_each_are_paired_by_their_times_and_joined(tmp_path):
    first = samples.write_nemo_currents(tmp_path / "a", BOX, START, 3, steady_field)
    second = samples.write_nemo_currents(tmp_path / "b", BOX, "2024-07-01T03:00", 3, steady_field)
    # Given in any order: the second run's V file first.
    sources = [second[1], first[0], second[0], first[1]]
    forcing = open_forcing(sources, "currents", box=INNER, end="2024-07-01T05:00")
    assert forcing.sizes["time"] == 6
    assert forcing.attrs["source_files"] == (f"{first[0]} + {first[1]}; {second[0]} + {second[1]}")
    assert_analytic(forcing, steady_field)


def test_a_depth_picks_the_level_of_both_files(tmp_path):
    u, v, _ = samples.write_nemo_currents(
        tmp_path / "run", BOX, START, 2, samples.uniform(0.4, -0.2)
    )
    surface = open_forcing([u, v], "currents", box=INNER)
    deeper = open_forcing([u, v], "currents", box=INNER, depth=1.541375)
    np.testing.assert_allclose(surface.eastward.values, 0.4, atol=1e-7)
    np.testing.assert_allclose(surface.northward.values, -0.2, atol=1e-7)
    np.testing.assert_allclose(deeper.eastward.values, 0.4 * samples.DEEP_LEVEL_FACTOR, atol=1e-7)
    np.testing.assert_allclose(deeper.northward.values, -0.2 * samples.DEEP_LEVEL_FACTOR, atol=1e-7)


@pytest.mark.parametrize("names", [("uo", "vo"), ("vozocrtx", "vomecrty")])
def test_the_components_are_marked_as_along_the_grid_s_axes(tmp_path, names):
    u, v, _ = samples.write_nemo_currents(tmp_path / "run", BOX, START, 2, names=names)
    opened = []
    for path in (u, v):
        ds = xr.open_dataset(path)
        opened.append(Opened(str(path), ds, True))
    try:
        arranged = arrange(opened, "currents", None, None, None, find_variables)
        (view,) = arranged.sources
        assert view.ds[names[0]].attrs["standard_name"] == "sea_water_x_velocity"
        assert view.ds[names[1]].attrs["standard_name"] == "sea_water_y_velocity"
    finally:
        for entry in opened:
            entry.ds.close()


@pytest.mark.parametrize(
    ("sources", "message"),
    [
        (["run_grid_U.nc"], r"^.*run_grid_U\.nc: holds uo alone, and no other source holds"),
        (["run_grid_V.nc"], r"^.*run_grid_V\.nc: holds vo alone, and no other source holds"),
        # Beside a partner of other times.
        (
            ["run_grid_U.nc", "later_grid_V.nc"],
            r"^.*run_grid_U\.nc: holds uo alone, and no other source holds the other component "
            r"at the same times \(give NEMO's grid_U and grid_V files together\)$",
        ),
        (
            ["run_grid_V.nc", "run_grid_U.nc", "later_grid_V.nc"],
            r"^.*later_grid_V\.nc: holds vo alone",
        ),
    ],
    ids=["U alone", "V alone", "U with a V of other times", "a V too many"],
)
def test_a_file_without_its_partner_is_refused_in_one_line(tmp_path, sources, message):
    samples.write_nemo_currents(tmp_path / "run", BOX, START, 2)
    samples.write_nemo_currents(tmp_path / "later", BOX, "2024-07-02T00:00", 2)
    with pytest.raises(ForcingError, match=message) as refused:
        open_forcing([tmp_path / name for name in sources], "currents")
    assert "\n" not in str(refused.value)


def test_a_t_grid_of_another_shape_is_refused(tmp_path):
    u, v, _ = samples.write_nemo_currents(tmp_path / "run", BOX, START, 2)
    *_, t = samples.write_nemo_currents(tmp_path / "wide", (37.0, 38.0, 23.0, 24.5), START, 2)
    with pytest.raises(ForcingError, match=r"wide_grid_T\.nc: its T points are 14 x 20 but"):
        open_forcing([u, v], "currents", grid=t)
