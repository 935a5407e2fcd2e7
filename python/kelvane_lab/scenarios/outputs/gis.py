"""GIS files of an ensemble's probability maps, beside ensemble.nc, and of a run on forcing's
density, beside run.nc (georeferenced maps only).

``probability.tif``: a GeoTIFF in the map's CRS (EPSG:4326), north up, one float32 band per
probability map (``BANDS``: band 1 ``probability_any``, band 2 ``probability_end``), land cells
nodata (NaN), each band described by its variable's name and long name.

``probability_contours.geojson``: an RFC 7946 FeatureCollection (longitude, latitude) with, for
each probability map and each level of ``LEVELS``, one feature whose MultiPolygon covers the cells
where the probability is at least the level (cell edges, not interpolated; null geometry where no
cell reaches it).

On forcing, where a run has real times: each probability band's metadata states the UTC times
it covers (``TIME_COVERAGE_START``/``TIME_COVERAGE_END`` for ``probability_any``, ``TIME`` and
``HOURS_AFTER_RELEASE`` for ``probability_end``); ``arrival.tif`` holds the ensemble's median and
low-percentile first arrival in hours after the first release (``ARRIVAL_BANDS``, metadata
``REFERENCE_TIME``); and a run writes ``density.tif``, its smoothed density with time as the
band axis: one band per snapshot, described by its UTC time (metadata ``TIME``,
``HOURS_AFTER_RELEASE``, ``STEP``). A backward run's bands say ``HOURS_BEFORE_RELEASE`` instead
(its clock runs back from the release), and its coverage runs from its earliest time.
"""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.outputs.cf import GRID_MAPPING
from kelvane_lab.scenarios.outputs.clock import Clock, clock_of, iso_utc, nanoseconds

__all__ = [
    "ARRIVAL_BANDS",
    "BANDS",
    "LEVELS",
    "contour_features",
    "has_placement",
    "write_arrival_geotiff",
    "write_density_geotiff",
    "write_gis_outputs",
    "write_probability_contours",
    "write_probability_geotiff",
    "write_run_gis_outputs",
]

BANDS = ("probability_any", "probability_end")
LEVELS = (0.1, 0.5, 0.9)
GEOTIFF = "probability.tif"
# On forcing: the arrival quantiles of an ensemble, the density of a run along time.
ARRIVAL_BANDS = ("arrival_median_hours", "arrival_low_hours")
ARRIVAL_GEOTIFF = "arrival.tif"
DENSITY_GEOTIFF = "density.tif"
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

    water = _water(ds)
    clock = clock_of(ds)
    with rasterio.open(path, "w", **_profile(ds, len(BANDS))) as dst:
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
            if clock is not None:
                dst.update_tags(band, **_band_times(ds, clock, name))


def _band_times(ds: xr.Dataset, clock: Clock, name: str) -> dict[str, str]:
    """The UTC times a probability band of an ensemble on forcing covers: the whole run for
    ``probability_any``, its end for ``probability_end``."""
    end = nanoseconds(ds["time"].values[-1])
    if name == "probability_end":
        return {"TIME": iso_utc(end), **_hours_tag(clock, end)}
    if clock.backward:
        return {"TIME_COVERAGE_START": iso_utc(end), "TIME_COVERAGE_END": clock.release_iso}
    return {"TIME_COVERAGE_START": clock.release_iso, "TIME_COVERAGE_END": iso_utc(end)}


def _hours_tag(clock: Clock, time: np.datetime64) -> dict[str, str]:
    """A band's hours after the first release, or of a backward run hours before it."""
    if clock.backward:
        return {"HOURS_BEFORE_RELEASE": f"{0.0 - _hours(clock, time):g}"}
    return {"HOURS_AFTER_RELEASE": f"{_hours(clock, time):g}"}


def _hours(clock: Clock, time: np.datetime64) -> float:
    return float((nanoseconds(time) - clock.release) / np.timedelta64(1, "h"))


def _profile(ds: xr.Dataset, count: int) -> dict[str, object]:
    transform, crs = _placement(ds)
    rows, cols = _water(ds).shape
    return {
        "driver": "GTiff",
        "height": rows,
        "width": cols,
        "count": count,
        "dtype": "float32",
        "crs": crs,
        "transform": transform,
        "nodata": np.nan,
        "compress": "deflate",
    }


def write_arrival_geotiff(ds: xr.Dataset, path: Path) -> None:
    """An ensemble on forcing's median and low-percentile first arrival (``ARRIVAL_BANDS``) in
    hours after the first release, land and cells no member reached NaN (nodata)."""
    import rasterio

    clock = clock_of(ds)
    assert clock is not None
    water = _water(ds)
    with rasterio.open(path, "w", **_profile(ds, len(ARRIVAL_BANDS))) as dst:
        dst.update_tags(
            TITLE=str(ds.attrs.get("title", "")),
            MEMBERS=str(ds.attrs.get("members", "")),
            FIRST_RELEASE=clock.release_iso,
            SOURCE=str(ds.attrs.get("source", "")),
        )
        for band, name in enumerate(ARRIVAL_BANDS, start=1):
            values = np.where(water, ds[name].values, np.nan).astype(np.float32)
            dst.write(values, band)
            dst.set_band_description(band, name)
            dst.update_tags(
                band,
                long_name=str(ds[name].attrs.get("long_name", name)),
                units="h",
                REFERENCE_TIME=clock.release_iso,
            )


def write_density_geotiff(ds: xr.Dataset, path: Path) -> None:
    """A run on forcing's smoothed density with time as the band axis: band k+1 is snapshot k,
    described by its UTC time, its metadata the time, the hours after the first release and
    the step; land cells NaN (nodata)."""
    import rasterio

    clock = clock_of(ds)
    assert clock is not None
    water = _water(ds)
    times = ds["time"].values
    with rasterio.open(path, "w", **_profile(ds, int(times.size))) as dst:
        dst.update_tags(
            TITLE=str(ds.attrs.get("title", "")),
            FIRST_RELEASE=clock.release_iso,
            SOURCE=str(ds.attrs.get("source", "")),
        )
        density = ds["density"].values
        for k, (time, step) in enumerate(zip(times, ds["step"].values, strict=True)):
            band = k + 1
            dst.write(np.where(water, density[k], np.nan).astype(np.float32), band)
            dst.set_band_description(band, iso_utc(time))
            dst.update_tags(
                band,
                TIME=iso_utc(time),
                **_hours_tag(clock, time),
                STEP=str(int(step)),
                long_name=str(ds["density"].attrs.get("long_name", "density")),
                units="1",
            )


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
    written = [out_dir / GEOTIFF, out_dir / CONTOURS]
    if clock_of(ds) is not None:
        write_arrival_geotiff(ds, out_dir / ARRIVAL_GEOTIFF)
        written.append(out_dir / ARRIVAL_GEOTIFF)
    return written


def write_run_gis_outputs(ds: xr.Dataset, out_dir: Path) -> list[Path]:
    """density.tif in ``out_dir`` for a run on forcing on a georeferenced map; nothing for
    others (a run on the simulator's own fields counts steps, not times)."""
    if not has_placement(ds) or clock_of(ds) is None:
        return []
    path = Path(out_dir) / DENSITY_GEOTIFF
    write_density_geotiff(ds, path)
    return [path]
