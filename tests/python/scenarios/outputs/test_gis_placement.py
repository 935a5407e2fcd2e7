"""GIS tools place kelvane's outputs of a georeferenced map: GDAL (through rasterio, as QGIS
does) opens every grid of run.nc and ensemble.nc in EPSG:4326 over the map's box, north up; the
ensemble's GeoTIFF holds ensemble.nc's probabilities and its GeoJSON contours enclose them."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.scenarios import ensemble, run, write_ensemble_outputs, write_run_outputs
from kelvane_lab.scenarios.outputs.gis import BANDS, LEVELS

rasterio = pytest.importorskip("rasterio")
path_module = pytest.importorskip("matplotlib.path")

GULF = bundled_map_path("saronic_gulf")
GEOREF = load_georef(GULF)
SOURCE = (64, 84)  # water, off Piraeus
# Athens, on land: the cell of 37.98 N, 23.73 E. Read bottom row first, that latitude would
# fall on the water of row 219 - 56.
ATHENS = (37.98, 23.73)
ATHENS_CELL = (56, 93)


@pytest.fixture(scope="module")
def outputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("gis")
    ds = run(GULF, steps=10, every=5, sources=[SOURCE])
    write_run_outputs(ds, folder / "run", animation="none")
    ens = ensemble(GULF, members=3, seed=2, steps=10, sources=[SOURCE], workers=1)
    write_ensemble_outputs(ens, folder / "ensemble")
    return folder


def gridded(path):
    with xr.open_dataset(path) as ds:
        return [name for name, var in ds.variables.items() if var.dims[-2:] == ("row", "col")]


def assert_placed(src):
    """EPSG:4326 over the georeference's box (to half a cell), cells of the map's size."""
    assert src.crs.to_epsg() == 4326
    left, bottom, right, top = src.bounds
    box = (GEOREF.west, GEOREF.south, GEOREF.east, GEOREF.north)
    tolerance = (GEOREF.lon_step / 2, GEOREF.lat_step / 2) * 2
    assert np.all(np.abs(np.subtract((left, bottom, right, top), box)) <= tolerance)
    assert src.shape == (GEOREF.rows, GEOREF.cols)
    assert src.transform.e < 0  # north up: rows run southwards


@pytest.mark.parametrize(("product", "file"), [("run", "run.nc"), ("ensemble", "ensemble.nc")])
def test_gdal_places_every_grid_of_the_netcdf(outputs, product, file):
    path = outputs / product / file
    names = gridded(path)
    assert {"cell_code"} < set(names)
    with xr.open_dataset(path) as ds:
        for name in names:
            with rasterio.open(f"netcdf:{path}:{name}") as src:
                assert_placed(src)
                first = src.read(1)
                expected = ds[name].values
                expected = expected[0] if expected.ndim == 3 else expected
                np.testing.assert_array_equal(first, np.asarray(expected, dtype=first.dtype))
        with rasterio.open(f"netcdf:{path}:cell_code") as src:
            codes = src.read(1)
            lat = GEOREF.latitudes()[SOURCE[0]]
            lon = GEOREF.longitudes()[SOURCE[1]]
            assert src.index(lon, lat) == SOURCE
            assert codes[src.index(lon, lat)] == 1  # the sea off Piraeus
            assert src.index(ATHENS[1], ATHENS[0]) == ATHENS_CELL
            assert codes[ATHENS_CELL] == 0  # Athens is land


def test_grids_name_the_grid_mapping_and_keep_their_indices(outputs):
    with xr.open_dataset(outputs / "ensemble" / "ensemble.nc") as ds:
        for name in gridded(outputs / "ensemble" / "ensemble.nc"):
            assert ds[name].attrs["grid_mapping"] == "crs"
            assert ds[name].dims == ("row", "col")
        assert ds["crs"].attrs["grid_mapping_name"] == "latitude_longitude"
        assert "WGS 84" in ds["crs"].attrs["crs_wkt"]
        assert ds["lat"].attrs["bounds"] == "lat_bnds"
        np.testing.assert_allclose(
            ds["lat_bnds"].values[0], [GEOREF.north, GEOREF.north - GEOREF.lat_step]
        )
        np.testing.assert_allclose(ds["lon_bnds"].values[-1, 1], GEOREF.east)
        assert ds["row"].values.tolist() == list(range(GEOREF.rows))


def test_geotiff_holds_the_probability_maps(outputs):
    with (
        xr.open_dataset(outputs / "ensemble" / "ensemble.nc") as ds,
        rasterio.open(outputs / "ensemble" / "probability.tif") as src,
    ):
        assert_placed(src)
        assert src.count == len(BANDS)
        assert src.dtypes == ("float32",) * len(BANDS)
        assert src.descriptions == BANDS
        assert np.isnan(src.nodata)
        water = ds["cell_code"].values == 1
        for band, name in enumerate(BANDS, start=1):
            values = src.read(band)
            np.testing.assert_array_equal(values[water], ds[name].values[water].astype(np.float32))
            assert np.isnan(values[~water]).all()
        # North up: the source's cell is where its latitude and longitude are.
        lat, lon = GEOREF.latitudes()[SOURCE[0]], GEOREF.longitudes()[SOURCE[1]]
        assert src.index(lon, lat) == SOURCE
        assert src.read(1)[SOURCE] == 1.0


def test_geojson_contours_enclose_the_probable_cells(outputs):
    collection = json.loads((outputs / "ensemble" / "probability_contours.geojson").read_text())
    assert collection["type"] == "FeatureCollection"
    features = collection["features"]
    assert [(f["properties"]["variable"], f["properties"]["level"]) for f in features] == [
        (name, level) for name in BANDS for level in LEVELS
    ]
    for feature in features:
        assert feature["type"] == "Feature"
        geometry = feature["geometry"]
        if geometry is None:
            assert feature["properties"]["cells"] == 0
            continue
        assert geometry["type"] == "MultiPolygon"
        for polygon in geometry["coordinates"]:
            for k, ring in enumerate(polygon):
                points = np.array(ring)
                assert np.array_equal(points[0], points[-1])  # closed
                lon, lat = points[:, 0], points[:, 1]
                eps = 1e-6
                assert GEOREF.west - eps <= lon.min()
                assert lon.max() <= GEOREF.east + eps
                assert GEOREF.south - eps <= lat.min()
                assert lat.max() <= GEOREF.north + eps
                area = np.dot(lon[:-1], lat[1:]) - np.dot(lon[1:], lat[:-1])
                assert (area > 0) == (k == 0)  # RFC 7946: exterior counterclockwise
    with xr.open_dataset(outputs / "ensemble" / "ensemble.nc") as ds:
        for name in BANDS:
            probability = ds[name].values
            certain = np.argwhere(probability == 1.0)
            never = np.argwhere((probability == 0.0) & (ds["cell_code"].values == 1))
            assert certain.size
            assert never.size
            top = next(
                f
                for f in features
                if f["properties"]["variable"] == name and f["properties"]["level"] == 0.9
            )
            low = next(
                f
                for f in features
                if f["properties"]["variable"] == name and f["properties"]["level"] == 0.1
            )
            row, col = certain[0]
            centre = (GEOREF.longitudes()[col], GEOREF.latitudes()[row])
            assert inside(top, centre)
            row, col = never[0]
            assert not inside(low, (GEOREF.longitudes()[col], GEOREF.latitudes()[row]))


def inside(feature, point) -> bool:
    """Whether ``point`` (lon, lat) lies in the feature's MultiPolygon (holes excluded)."""
    for polygon in feature["geometry"]["coordinates"]:
        rings = [path_module.Path(np.array(ring)) for ring in polygon]
        if rings[0].contains_point(point) and not any(h.contains_point(point) for h in rings[1:]):
            return True
    return False
