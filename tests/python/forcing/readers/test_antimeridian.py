"""A map across the 180th meridian (its georeference's east edge past 180) reads products in
either longitude convention: the box taken on both sides of the meridian, longitudes made
continuous, and the field interpolated onto the map as the analytic field."""

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import open_forcing, samples
from kelvane_lab.forcing.axes import wrap_longitude
from kelvane_lab.forcing.grid import regridder
from kelvane_lab.maps.georef import Georef, georef_to_json

from ..forcing_support import START

# 10 x 20 cells of 0.05 degrees from 179.5 E to 180.5 E (179.5 W).
GEOREF = Georef(north=38.0, west=179.5, lat_step=0.05, lon_step=0.05, rows=10, cols=20)
FILE_BOX = (36.5, 38.5, 178.0, 182.0)


def across(lat, lon):
    """Linear in latitude and in the longitude east of 180 (continuous across it)."""
    east_of = wrap_longitude(np.asarray(lon) - 180.0)
    return 0.1 + 0.2 * (lat - 37.5) + 0.3 * east_of, -0.05 * east_of + 0 * lat


def field(hours, lat, lon):
    east, north = across(lat, lon)
    return east + 0 * hours, north + 0 * hours


# writer, kind, tolerance of the stored values; CMEMS stores -180..180, the others 0..360
PRODUCTS = {
    "cmems": (samples.write_cmems_currents, "currents", 1e-5),
    "hycom": (samples.write_hycom_currents, "currents", 1e-3),
    "era5": (samples.write_era5_winds, "winds", 1e-4),
}


@pytest.mark.parametrize("product", sorted(PRODUCTS))
@pytest.mark.parametrize(
    "box_lon", [(179.5, 180.5), (179.5, -179.5), (-180.5, -179.5)], ids=["past-180", "w>e", "<-180"]
)
def test_a_map_across_the_meridian_gets_the_field(tmp_path, product, box_lon):
    writer, kind, tolerance = PRODUCTS[product]
    path = writer(tmp_path / "f.nc", FILE_BOX, START, 2, field)
    stored = np.asarray(open_forcing(path, kind).lon.values)  # whole grid, -180..180
    # The file holds both sides of the meridian.
    assert stored.min() < -179
    assert stored.max() > 179
    forcing = open_forcing(path, kind, box=(GEOREF.south, GEOREF.north, *box_lon))
    lon = forcing.lon.values
    # Continuous and ascending, from west of 179.5 to east of 180.5 (past 180).
    assert (np.diff(lon) > 0).all()
    assert lon[0] <= 179.5
    assert lon[-1] >= 180.5
    assert np.allclose(np.diff(lon), np.diff(lon)[0], atol=1e-4)
    # ACDD: the west edge greater than the east one marks a box across the meridian.
    assert forcing.attrs["geospatial_lon_min"] > forcing.attrs["geospatial_lon_max"]
    onto = regridder(forcing.lat.values, forcing.lon.values, GEOREF)
    lat, lon = np.meshgrid(GEOREF.latitudes(), GEOREF.longitudes(), indexing="ij")
    east, north = across(lat, lon)
    np.testing.assert_allclose(onto.apply(forcing.eastward.values[0]), east, atol=tolerance)
    np.testing.assert_allclose(onto.apply(forcing.northward.values[1]), north, atol=tolerance)


def test_either_convention_of_the_same_normal_form_gives_the_same_map():
    # A normal form in -180..180 (the two runs of the meridian apart) and one continuous.
    lat = np.array([37.0, 38.5])
    pm = np.array([-179.75, -179.0, 179.0, 179.75])
    continuous = np.array([179.0, 179.75, 180.25, 181.0])
    records = {}
    for name, lon in (("pm", pm), ("continuous", continuous)):
        grid_lat, grid_lon = np.meshgrid(lat, lon, indexing="ij")
        records[name] = regridder(lat, lon, GEOREF).apply(across(grid_lat, grid_lon)[0])
    np.testing.assert_allclose(records["pm"], records["continuous"], atol=1e-12)


def test_a_georeference_across_the_meridian_is_valid():
    text = georef_to_json(GEOREF)
    assert '"west": 179.5' in text
    assert GEOREF.east == pytest.approx(180.5)
    assert GEOREF.longitudes()[-1] == pytest.approx(180.475)
