"""Where a map lies on the Earth: the georeference file written beside a map file.

A map file holds only cell codes. Its georeference, ``NAME.georef.json`` beside ``NAME.csv``,
holds the latitude of the northern edge, the longitude of the western edge and the cell size in
degrees, so that outputs can carry latitude and longitude. Row 0 is the northern edge and
column 0 the western edge; cells are ``lat_step`` degrees tall and ``lon_step`` degrees wide.
"""

import json
import math
import os
from collections.abc import Sequence
from dataclasses import asdict, dataclass
from pathlib import Path

import numpy as np

# A file's path as the functions here take it.
StrPath = str | os.PathLike[str]

SUFFIX = ".georef.json"
KEYS = ("crs", "north", "west", "lat_step", "lon_step", "rows", "cols")


@dataclass(frozen=True)
class Georef:
    """The position of a map's grid: edges and cell size in degrees, and the grid's shape.

    >>> grid = Georef(north=38.0, west=23.0, lat_step=0.5, lon_step=0.25, rows=2, cols=4)
    >>> grid.south, grid.east
    (37.0, 24.0)
    >>> grid.latitudes().tolist(), grid.longitudes().tolist()
    ([37.75, 37.25], [23.125, 23.375, 23.625, 23.875])
    """

    north: float
    west: float
    lat_step: float
    lon_step: float
    rows: int
    cols: int
    crs: str = "EPSG:4326"

    @property
    def south(self) -> float:
        """Latitude of the southern edge of the last row."""
        return self.north - self.rows * self.lat_step

    @property
    def east(self) -> float:
        """Longitude of the eastern edge of the last column."""
        return self.west + self.cols * self.lon_step

    def latitudes(self) -> np.ndarray:
        """Cell-centre latitude of each row, shape (rows,); row 0 is the northernmost."""
        return self.north - (np.arange(self.rows, dtype=np.float64) + 0.5) * self.lat_step

    def longitudes(self) -> np.ndarray:
        """Cell-centre longitude of each column, shape (cols,); column 0 is the westernmost."""
        return self.west + (np.arange(self.cols, dtype=np.float64) + 0.5) * self.lon_step


def georef_path(map_path: StrPath) -> Path:
    """The georeference file of a map: ``x/name.csv`` gives ``x/name.georef.json``.

    >>> georef_path("maps/coast.csv").as_posix()
    'maps/coast.georef.json'
    """
    return Path(map_path).with_suffix(SUFFIX)


def load_georef(map_path: StrPath, shape: Sequence[int] | None = None) -> Georef | None:
    """The georeference beside ``map_path``, or None when the map has none.

    Raises ValueError naming the file and the fault when the file is malformed or, with
    ``shape`` given as (rows, cols), when its grid differs from the map's.
    """
    path = georef_path(map_path)
    if not path.is_file():
        return None
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ValueError(f"georeference {str(path)!r} cannot be read: {error}") from None
    try:
        georef = _from_dict(data)
    except ValueError as error:
        raise ValueError(f"georeference {str(path)!r}: {error}") from None
    if shape is not None:
        rows, cols = (int(n) for n in shape)
        if (georef.rows, georef.cols) != (rows, cols):
            raise ValueError(
                f"georeference {str(path)!r} is for a {georef.rows} x {georef.cols} grid, "
                f"but the map is {rows} x {cols}"
            )
    return georef


def write_georef(map_path: StrPath, georef: Georef) -> Path:
    """Writes ``georef`` beside ``map_path`` and returns the file's path."""
    path = georef_path(map_path)
    path.write_text(georef_to_json(georef), encoding="utf-8")
    return path


def georef_to_json(georef: Georef) -> str:
    """The text of the georeference file of ``georef``; ValueError when it would not load."""
    _from_dict(asdict(georef))
    return json.dumps({key: getattr(georef, key) for key in KEYS}, indent=2) + "\n"


def _from_dict(data: object) -> Georef:
    if not isinstance(data, dict):
        raise ValueError("expected a JSON object")
    missing = [key for key in KEYS if key not in data]
    if missing:
        raise ValueError(f"missing key(s) {', '.join(missing)}")
    crs = data["crs"]
    if not isinstance(crs, str) or not crs:
        raise ValueError("crs must be a non-empty string")
    degrees: dict[str, float] = {}
    for key in ("north", "west", "lat_step", "lon_step"):
        value = data[key]
        if isinstance(value, bool) or not isinstance(value, int | float):
            raise ValueError(f"{key} must be a number, got {value!r}")
        if not math.isfinite(value):
            raise ValueError(f"{key} must be finite, got {value!r}")
        degrees[key] = float(value)
    counts: dict[str, int] = {}
    for key in ("rows", "cols"):
        value = data[key]
        if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
            raise ValueError(f"{key} must be a positive integer, got {value!r}")
        counts[key] = value
    for key in ("lat_step", "lon_step"):
        if degrees[key] <= 0:
            raise ValueError(f"{key} must be positive, got {degrees[key]!r}")
    georef = Georef(crs=crs, **degrees, rows=counts["rows"], cols=counts["cols"])
    if not -90 <= georef.south < georef.north <= 90:
        raise ValueError(f"latitudes {georef.south!r} to {georef.north!r} lie outside [-90, 90]")
    if not -180 <= georef.west <= 180:
        raise ValueError(f"west {georef.west!r} lies outside [-180, 180]")
    if georef.east - georef.west > 360:
        raise ValueError(f"the grid spans {georef.east - georef.west!r} degrees of longitude")
    return georef
