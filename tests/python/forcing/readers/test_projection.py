"""Projected grids placed by their projection: with a CF grid mapping and projection
coordinates, every point's latitude and longitude are the projection's, whatever the file's own
say; where those stray by more than a grid cell, one warning line says so (in the command too).
"""

import re
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")
pyproj = pytest.importorskip("pyproj")

from kelvane_lab.forcing import ForcingError, ForcingWarning, open_forcing, samples  # noqa: E402

from ..forcing_support import BOX, SHEAR, START, shear_east  # noqa: E402

SPACING = 5_000.0
# Eastward speed linear in latitude: a grid placed a few kilometres off reads other values.
SHEAR_FIELD = samples.latitude_shear(**SHEAR)


def _write(tmp_path, kind, **options):
    if kind == "currents":
        return samples.write_polar_stereographic_currents(
            tmp_path / "norkyst.nc", BOX, START, 2, SHEAR_FIELD, spacing=SPACING, **options
        )
    return samples.write_lambert_winds(
        tmp_path / "meps.nc", BOX, START, 2, SHEAR_FIELD, spacing=SPACING, **options
    )


def _projected_latlon(ds, kind):
    """Every point's latitude and longitude as the projection gives them, worked out here."""
    mapping, x, y = (
        ("projection_stere", "X", "Y") if kind == "currents" else ("projection_lambert", "x", "y")
    )
    crs = pyproj.CRS.from_cf(dict(ds[mapping].attrs))
    to_lonlat = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
    grid_x, grid_y = np.meshgrid(ds[x].values, ds[y].values)
    lon, lat = to_lonlat.transform(grid_x, grid_y)
    return lat, lon


@pytest.mark.parametrize("kind", ["currents", "winds"])
def test_the_grid_is_placed_by_its_projection_not_its_own_latitudes(tmp_path, kind):
    # Latitudes 6 km north of the projection's, in single precision.
    path = _write(tmp_path, kind, latlon_offset=6000.0, latlon_dtype="f4")
    with xr.open_dataset(path) as ds:
        lat, lon = _projected_latlon(ds, kind)
        own = ds["lat" if kind == "currents" else "latitude"].values
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ForcingWarning)
        forcing = open_forcing(path, kind)
    np.testing.assert_allclose(forcing.lat.values, lat, atol=1e-9)
    np.testing.assert_allclose(forcing.lon.values, lon, atol=1e-9)
    assert np.abs(forcing.lat.values - own).min() > 0.05
    mapping = "projection_stere (polar_stereographic) on X, Y"
    if kind == "winds":
        mapping = "projection_lambert (lambert_conformal_conic) on x, y"
    assert forcing.attrs["source_grids"] == f"projection {mapping}"
    # The field holds at the placed points (the grid's components turned back east/north).
    east = shear_east(forcing.lat.values)
    np.testing.assert_allclose(
        forcing.eastward.values, np.broadcast_to(east, forcing.eastward.shape), atol=2e-6
    )
    np.testing.assert_allclose(forcing.northward.values, SHEAR["north"], atol=2e-6)


def test_projection_coordinates_in_km_place_the_grid_as_in_metres(tmp_path, loaded):
    path = _write(tmp_path, "currents")
    metres = open_forcing(path, "currents")
    ds = loaded(path)
    for name in ("X", "Y"):
        ds[name] = ds[name] / 1000.0
        ds[name].attrs.update(units="km", standard_name=f"projection_{name.lower()}_coordinate")
    km = open_forcing(ds, "currents")
    np.testing.assert_allclose(km.lat.values, metres.lat.values, atol=1e-9)
    np.testing.assert_allclose(km.lon.values, metres.lon.values, atol=1e-9)


def test_a_grid_without_latitudes_is_placed_by_its_projection(tmp_path, loaded):
    path = _write(tmp_path, "winds")
    ds = loaded(path).drop_vars(["latitude", "longitude"])
    for name in ("x_wind_10m", "y_wind_10m"):
        ds[name].attrs.pop("coordinates", None)
        ds[name].encoding.pop("coordinates", None)
    forcing = open_forcing(ds, "winds", box=(37.2, 37.8, 23.2, 23.8))
    lat, _ = _projected_latlon(ds, "winds")
    assert forcing.lat.shape[0] < lat.shape[0]
    assert forcing.attrs["source_grids"].startswith("projection projection_lambert")
    np.testing.assert_allclose(
        forcing.eastward.values,
        np.broadcast_to(shear_east(forcing.lat.values), forcing.eastward.shape),
        atol=2e-6,
    )


def test_projection_coordinates_in_unknown_units_are_refused(tmp_path, loaded):
    ds = loaded(_write(tmp_path, "currents"))
    ds["X"].attrs["units"] = "furlong"
    path = tmp_path / "bad.nc"
    ds.to_netcdf(path)
    with pytest.raises(ForcingError) as caught:
        open_forcing(path, "currents")
    assert str(caught.value) == (
        f"{path}: the projection coordinate X has units 'furlong'; m or km expected"
    )


def test_without_a_grid_mapping_the_file_s_latitudes_place_the_grid(tmp_path):
    path = _write(tmp_path, "currents", grid_mapping=False, latlon_offset=6000.0)
    with xr.open_dataset(path) as ds:
        own = ds["lat"].values.astype(np.float64)
    forcing = open_forcing(path, "currents")
    np.testing.assert_array_equal(forcing.lat.values, own)
    assert forcing.attrs["source_grids"] == "latitude/longitude lat, lon"


# (id, metres by which the file's latitudes lie north of the projection's, precision, warned)
DISAGREEMENTS = [
    ("the projection's, single precision", 0.0, "f4", False),
    ("the projection's, double precision", 0.0, "f8", False),
    ("under a cell off", 3000.0, "f4", False),
    ("two cells off", 10_000.0, "f4", True),
]


@pytest.mark.parametrize(
    ("offset", "dtype", "warned"),
    [pytest.param(*row[1:], id=row[0]) for row in DISAGREEMENTS],
)
@pytest.mark.parametrize("kind", ["currents", "winds"])
def test_latitudes_off_the_projection_by_more_than_a_cell_are_warned_of(
    tmp_path, kind, offset, dtype, warned
):
    path = _write(tmp_path, kind, latlon_offset=offset, latlon_dtype=dtype)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        open_forcing(path, kind)
    said = [w for w in caught if issubclass(w.category, ForcingWarning)]
    assert len(said) == (1 if warned else 0), [str(w.message) for w in caught]
    if warned:
        message = str(said[0].message)
        assert message.startswith(f"{path}: its ")
        assert "\n" not in message
        # 10 km of latitude (on a sphere: 9.98 km on the ellipsoid), two cells of 5 km.
        found = re.search(
            r" put points up to ([0-9.]+) km \(([0-9.]+) cells\) from where ", message
        )
        assert found is not None, message
        assert float(found[1]) == pytest.approx(10.0, rel=0.01)
        assert float(found[2]) == pytest.approx(2.0, rel=0.2)
        assert "the grid is placed by the projection" in message


def test_the_command_shows_the_warning_in_one_line(tmp_path):
    from kelvane_lab.cli.app import app
    from typer.testing import CliRunner

    box = samples.saronic_box()
    winds = samples.write_lambert_winds(
        tmp_path / "meps.nc", box, START, 3, samples.uniform(8.0, -4.0), spacing=20_000.0,
        latlon_offset=60_000.0,
    )  # fmt: skip
    args = [
        "run", "saronic_gulf", "--source", "72,140", "--winds", str(winds), "--start", START,
        "--duration", "1h", "--step", "30min", "--out", str(tmp_path / "out"),
        "--animation", "none",
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    # Beside the progress bar, one line: no Python warning's file, line and source.
    lines = [line for line in result.stderr.splitlines() if not line.startswith("steps ")]
    assert len([line for line in lines if line.strip()]) == 1, result.stderr
    assert lines[0].startswith(f"kelvane: warning: {winds}: its latitude/longitude put points")
    assert "ForcingWarning" not in result.stderr
