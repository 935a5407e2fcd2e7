"""Releases as given: a point ``LON,LAT`` on the command line, or the features of a geometry file
(GeoJSON, shapefile, KML, GML) read with pyogrio, reprojected from the CRS the file states to
longitude and latitude (EPSG:4326, x the longitude) with pyproj.

A feature's properties may give its release's time and size; their names are matched without
regard to case:

- the start: ``start``, ``release_start``, ``time``, ``datetime``, ``acquisition_time``,
  ``acquisitionTime`` (a satellite detection's time of acquisition), ``timestamp`` and
  ``begin`` (KML's TimeStamp and TimeSpan);
- the end of a window: ``end``, ``release_end``;
- the particles in all: ``count``, ``particles``; or per hour over the window: ``rate``,
  ``release_rate``;
- of an oil spill, the release's share of the amount (a weight against the other releases'):
  ``share``, ``amount_share``.

A time is ISO 8601, in UTC or with the offset it carries. What a feature does not say, the run's
settings do.
"""

from __future__ import annotations

import json
import math
import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from kelvane_lab.scenarios.settings.declarations import ScenarioError

__all__ = ["COUNT_PROPERTIES", "END_PROPERTIES", "TIME_PROPERTIES", "Release", "read_releases"]

#: Property names read for a release's start time, its end and its size (lower case).
TIME_PROPERTIES = (
    "start",
    "release_start",
    "time",
    "datetime",
    "acquisition_time",
    "acquisitiontime",
    "timestamp",
    "begin",
)
END_PROPERTIES = ("end", "release_end")
COUNT_PROPERTIES = ("count", "particles")
RATE_PROPERTIES = ("rate", "release_rate")
SHARE_PROPERTIES = ("share", "amount_share")


@dataclass(frozen=True)
class Release:
    """One release: a shapely geometry in longitude and latitude (a point, a line, a polygon or
    a collection of them), what it was given as (``label``, for messages), and what its
    properties say of its times and size (None: the run's settings)."""

    geometry: object
    label: str
    start: str | None = None
    end: str | None = None
    count: int | None = None
    rate: float | None = None
    share: float | None = None


def _point(text: str) -> tuple[float, float] | None:
    """``"23.63,37.94"`` -> (23.63, 37.94); None when the text is not two numbers."""
    parts = text.replace(" ", "").split(",")
    if len(parts) != 2:
        return None
    try:
        lon, lat = float(parts[0]), float(parts[1])
    except ValueError:
        return None
    return lon, lat


def read_releases(texts: tuple[str, ...]) -> list[Release]:
    """The releases of the ``release`` setting's items, in order: points, or every feature of
    each file. Raises ScenarioError naming the setting and the file."""
    import shapely

    releases: list[Release] = []
    for text in texts:
        point = _point(text)
        if point is not None:
            lon, lat = point
            if not (math.isfinite(lon) and math.isfinite(lat) and -90 <= lat <= 90):
                raise ScenarioError.naming(
                    "{release} {text!r} is no longitude and latitude (LON,LAT in degrees)",
                    text=text,
                )
            releases.append(Release(shapely.Point(lon, lat), text))
            continue
        releases.extend(_read_file(text))
    return releases


def _fail(path: str, problem: str) -> ScenarioError:
    return ScenarioError.naming("{release} file {path!r}: {problem}", path=path, problem=problem)


def _read_file(text: str) -> list[Release]:
    """Every feature of every layer of the geometry file ``text``, in longitude and latitude."""
    import pyogrio
    import pyogrio.errors
    import shapely

    path = Path(text)
    if not path.exists():
        if "," in text:
            raise ScenarioError.naming(
                "{release} {text!r} is neither LON,LAT nor a geometry file", text=text
            )
        raise _fail(text, "no such file")
    # GDAL's GML reader writes a schema file (.gfs) beside the file it opens unless told not
    # to, which only a read does: a GML file's first layer is read, without listing them.
    gml = path.suffix.lower() in (".gml", ".xml")
    options = {"WRITE_GFS": "NO"} if gml else {}
    try:
        layers: list[str | None] = (
            [None] if gml else [str(name) for name, _ in pyogrio.list_layers(os.fspath(path))]
        )
    except (pyogrio.errors.DataSourceError, pyogrio.errors.DataLayerError, OSError) as error:
        problem = f"cannot be read as GeoJSON, shapefile, KML or GML ({_line(error)})"
        raise _fail(text, problem) from None
    releases: list[Release] = []
    for layer in layers:
        try:
            meta, _, wkb, fields = pyogrio.raw.read(
                os.fspath(path), layer=layer, datetime_as_string=True, **options
            )
        except (pyogrio.errors.DataSourceError, pyogrio.errors.DataLayerError) as error:
            problem = "cannot be read as GML" if layer is None else f"cannot read layer {layer!r}"
            raise _fail(text, f"{problem} ({_line(error)})") from None
        if wkb is None or len(wkb) == 0:
            continue
        geometries = shapely.from_wkb(wkb)
        to_lonlat = _transformer(text, _geojson_crs(path) or meta.get("crs"))
        names = [str(name).lower() for name in meta.get("fields", [])]
        for index, geometry in enumerate(geometries):
            if geometry is None or geometry.is_empty:
                continue
            if to_lonlat is not None:
                geometry = shapely.transform(geometry, to_lonlat)
            properties = {name: column[index] for name, column in zip(names, fields, strict=True)}
            label = f"{path.name} feature {index + 1}" + (
                f" of layer {layer}" if len(layers) > 1 else ""
            )
            releases.append(_release(text, label, geometry, properties))
    if not releases:
        raise _fail(text, "holds no features")
    return releases


def _line(error: BaseException) -> str:
    lines = str(error).strip().splitlines()
    return lines[0] if lines else type(error).__name__


def _geojson_crs(path: Path) -> str | None:
    """The CRS a GeoJSON file names in its ``crs`` member (GeoJSON of 2008), checked here: GDAL
    takes a name it does not know for longitude and latitude."""
    if path.suffix.lower() not in (".geojson", ".json"):
        return None
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
        name = data["crs"]["properties"]["name"]
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError):
        return None
    return str(name) if name else None


def _transformer(text: str, crs: object):
    """The function taking the file's (N, 2) x, y to longitude and latitude, or None when the
    file is in longitude and latitude already."""
    import pyproj

    if not crs:
        raise _fail(text, "states no CRS, or one that is not known (give its coordinates' CRS)")
    try:
        source = pyproj.CRS.from_user_input(crs)
    except pyproj.exceptions.CRSError:
        raise _fail(text, f"states a CRS that is not known: {str(crs).splitlines()[0]!r}") from None
    target = pyproj.CRS.from_epsg(4326)
    if source == target:
        return None
    transformer = pyproj.Transformer.from_crs(source, target, always_xy=True)

    def to_lonlat(coords: np.ndarray) -> np.ndarray:
        lon, lat = transformer.transform(coords[:, 0], coords[:, 1])
        return np.column_stack([lon, lat])

    return to_lonlat


def _property(properties: dict, names: tuple[str, ...]) -> object:
    for name in names:
        value = properties.get(name)
        if value is None or (isinstance(value, float) and math.isnan(value)) or value == "":
            continue
        return value
    return None


def _release(text: str, label: str, geometry: object, properties: dict) -> Release:
    start = _property(properties, TIME_PROPERTIES)
    end = _property(properties, END_PROPERTIES)
    count = _property(properties, COUNT_PROPERTIES)
    rate = _property(properties, RATE_PROPERTIES)
    share = _property(properties, SHARE_PROPERTIES)
    try:
        count_number = None if count is None else float(str(count))
        rate_value = None if rate is None else float(str(rate))
        share_value = None if share is None else float(str(share))
    except ValueError:
        raise _fail(text, f"{label}: a count, rate or share that is not a number") from None
    if share_value is not None and not (math.isfinite(share_value) and share_value > 0):
        raise _fail(text, f"{label}: share must be a finite number above 0, got {share}")
    if count_number is not None and not (
        math.isfinite(count_number) and count_number == int(count_number)
    ):
        raise _fail(text, f"{label}: count must be a whole number, got {count}")
    count_value = None if count_number is None else int(count_number)
    if count_value is not None and count_value < 1:
        raise _fail(text, f"{label}: count must be at least 1, got {count_value}")
    if rate_value is not None and not (math.isfinite(rate_value) and rate_value >= 0):
        raise _fail(text, f"{label}: rate must be a finite number, at least 0, got {rate}")
    return Release(
        geometry=geometry,
        label=label,
        start=None if start is None else str(start),
        end=None if end is None else str(end),
        count=count_value,
        rate=rate_value,
        share=share_value,
    )
