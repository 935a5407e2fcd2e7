"""GIS files of an ensemble's probability maps, beside ensemble.nc (georeferenced maps only).

``probability.tif``: a GeoTIFF in the map's CRS (EPSG:4326), north up, one float32 band per
probability map (``BANDS``: band 1 ``probability_any``, band 2 ``probability_end``), land cells
nodata (NaN), each band described by its variable's name and long name.

``probability_contours.geojson``: an RFC 7946 FeatureCollection (longitude, latitude) with, for
each probability map and each level of ``LEVELS``, one feature whose MultiPolygon covers the cells
where the probability is at least the level (cell edges, not interpolated; null geometry where no
cell reaches it).
"""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.outputs.cf import GRID_MAPPING

__all__ = [
    "BANDS",
    "LEVELS",
    "contour_features",
    "has_placement",
    "write_gis_outputs",
    "write_probability_contours",
    "write_probability_geotiff",
]

BANDS = ("probability_any", "probability_end")
LEVELS = (0.1, 0.5, 0.9)
GEOTIFF = "probability.tif"
CONTOURS = "probability_contours.geojson"
# Digits of the contours' coordinates: about a centimetre.
DIGITS = 7


def has_placement(ds: xr.Dataset) -> bool:
    """Whether the Dataset's grids are placed on the Earth (a georeferenced map)."""
    return GRID_MAPPING in ds.variables and "GeoTransform" in ds[GRID_MAPPING].attrs


def _placement(ds: xr.Dataset):
    """The grids' affine transform and CRS, from the grid mapping ``crs``."""
    from affine import Affine
    from rasterio.crs import CRS

    mapping = ds[GRID_MAPPING].attrs
    transform = Affine.from_gdal(*(float(v) for v in str(mapping["GeoTransform"]).split()))
    crs = CRS.from_wkt(mapping["crs_wkt"]) if "crs_wkt" in mapping else CRS.from_epsg(4326)
    return transform, crs


def _water(ds: xr.Dataset) -> np.ndarray:
    return np.asarray(ds["cell_code"].values == 1)


def write_probability_geotiff(ds: xr.Dataset, path: Path) -> None:
    """The probability maps of ``BANDS`` as one GeoTIFF, land cells NaN (nodata)."""
    import rasterio

    transform, crs = _placement(ds)
    water = _water(ds)
    rows, cols = water.shape
    profile = {
        "driver": "GTiff",
        "height": rows,
        "width": cols,
        "count": len(BANDS),
        "dtype": "float32",
        "crs": crs,
        "transform": transform,
        "nodata": np.nan,
        "compress": "deflate",
    }
    with rasterio.open(path, "w", **profile) as dst:
        dst.update_tags(
            TITLE=str(ds.attrs.get("title", "")),
            MEMBERS=str(ds.attrs.get("members", "")),
            STEPS=str(ds.attrs.get("steps", "")),
            SOURCE=str(ds.attrs.get("source", "")),
        )
        for band, name in enumerate(BANDS, start=1):
            values = np.where(water, ds[name].values, np.nan).astype(np.float32)
            dst.write(values, band)
            dst.set_band_description(band, name)
            dst.update_tags(band, long_name=str(ds[name].attrs.get("long_name", name)), units="1")


def _ring(points: list) -> list:
    """A ring with its coordinates rounded."""
    return [[round(float(x), DIGITS), round(float(y), DIGITS)] for x, y in points]


def _signed_area(ring: list) -> float:
    x = np.array([p[0] for p in ring])
    y = np.array([p[1] for p in ring])
    return float(np.dot(x[:-1], y[1:]) - np.dot(x[1:], y[:-1])) / 2.0


def _right_hand(polygon: list) -> list:
    """RFC 7946's winding: the exterior ring counterclockwise, holes clockwise."""
    oriented = []
    for k, ring in enumerate(polygon):
        counterclockwise = _signed_area(ring) > 0
        if counterclockwise != (k == 0):
            ring = ring[::-1]
        oriented.append(ring)
    return oriented


def contour_features(ds: xr.Dataset, name: str, levels=LEVELS) -> list[dict]:
    """One GeoJSON feature per level: the cells of ``name`` at or above it, as a MultiPolygon in
    longitude and latitude."""
    from rasterio.features import shapes

    transform, _ = _placement(ds)
    values = np.where(_water(ds), ds[name].values, 0.0)
    long_name = str(ds[name].attrs.get("long_name", name))
    features = []
    for level in levels:
        inside = values >= level
        polygons = [
            _right_hand([_ring(ring) for ring in geometry["coordinates"]])
            for geometry, _ in shapes(
                inside.astype(np.uint8), mask=inside, connectivity=4, transform=transform
            )
        ]
        geometry = {"type": "MultiPolygon", "coordinates": polygons} if polygons else None
        features.append(
            {
                "type": "Feature",
                "geometry": geometry,
                "properties": {
                    "variable": name,
                    "level": float(level),
                    "cells": int(inside.sum()),
                    "description": f"cells where the {long_name} is at least {level:g}",
                },
            }
        )
    return features


def write_probability_contours(ds: xr.Dataset, path: Path, levels=LEVELS) -> None:
    """The contours of every probability map of ``BANDS`` at ``levels`` as one GeoJSON file."""
    features = [feature for name in BANDS for feature in contour_features(ds, name, levels)]
    collection = {"type": "FeatureCollection", "features": features}
    Path(path).write_text(json.dumps(collection, separators=(",", ":")) + "\n")


def write_gis_outputs(ds: xr.Dataset, out_dir: Path) -> list[Path]:
    """probability.tif and probability_contours.geojson in ``out_dir``; nothing for a map
    without a georeference."""
    if not has_placement(ds):
        return []
    out_dir = Path(out_dir)
    write_probability_geotiff(ds, out_dir / GEOTIFF)
    write_probability_contours(ds, out_dir / CONTOURS)
    return [out_dir / GEOTIFF, out_dir / CONTOURS]
