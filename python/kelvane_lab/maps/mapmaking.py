"""Building map files: from a latitude/longitude box and the global land mask, or from an image.

A map is a grid of cell codes, 1 water (visitable) and 0 land, row 0 the northern edge and
column 0 the western edge. ``write_map`` writes it in the simulator's map file format (one grid
row per line, values separated by commas) and, when it is known where the map lies, its
georeference beside it (``kelvane_lab.maps.georef``).

Box maps sample the land mask that the ``global-land-mask`` package ships (GLOBE, 30
arc-seconds, about 1 km) at every cell centre. Loading that mask takes about 1 GB of memory and
a few seconds, once per process.
"""

from __future__ import annotations

import contextlib
import math
import os
import re
import tempfile
import warnings
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType

import numpy as np

from kelvane_lab.maps.georef import Georef, StrPath, georef_path, georef_to_json

# Largest grid built: 4 million cells (2,000 x 2,000) is a map file of about 8 MB.
MAX_CELLS = 4_000_000
# Kilometres per degree of latitude on a sphere of the Earth's mean radius (6371.0088 km).
KM_PER_DEGREE = 2 * math.pi * 6371.0088 / 360
# Grid counts within this fraction of a cell of a whole number are that number, so that a box
# of 1.8 degrees holds 216 cells of 1/120 degree despite rounding.
_WHOLE_CELL_TOLERANCE = 1e-9


_CELL_SIZE = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(deg|km)?\s*")


class MapError(ValueError):
    """A map that cannot be built from the given input; the message names the problem."""


@dataclass(frozen=True)
class CellSize:
    """A cell size in degrees of latitude (``unit`` "deg") or in kilometres (``unit`` "km")."""

    value: float
    unit: str = "deg"

    @classmethod
    def parse(cls, text: str) -> CellSize:
        """Reads "0.01", "0.01deg" (degrees) or "1km", "1.5 km" (kilometres).

        >>> CellSize.parse("1.5 km")
        CellSize(value=1.5, unit='km')
        >>> CellSize.parse("0.01")
        CellSize(value=0.01, unit='deg')
        >>> CellSize.parse("-1km")
        Traceback (most recent call last):
        ...
        kelvane_lab.maps.mapmaking.MapError: cell size must be positive and finite, got '-1km'
        """
        match = _CELL_SIZE.fullmatch(text)
        if match is None:
            raise MapError(
                f"cell size {text!r} is not a number of degrees (0.01, 0.01deg) or kilometres (1km)"
            )
        value = float(match.group(1))
        cell = cls(value, match.group(2) or "deg")
        if not (math.isfinite(value) and value > 0):
            raise MapError(f"cell size must be positive and finite, got {text!r}")
        return cell

    def degrees_of_latitude(self) -> float:
        return self.value / KM_PER_DEGREE if self.unit == "km" else self.value


def box_georef(north: float, south: float, west: float, east: float, cell: CellSize) -> Georef:
    """The grid of square-ish cells that fits in the box, anchored at its north-west corner.

    Cells are ``cell`` tall; their width in degrees of longitude is that height divided by the
    cosine of the box's centre latitude, so that they are square there. The grid holds as many
    whole cells as fit in the box: its southern and eastern edges lie at most one cell inside
    the box's.
    """
    check_box(north, south, west, east)
    lat_step = cell.degrees_of_latitude()
    lon_step = lat_step / math.cos(math.radians((north + south) / 2))
    rows = _whole_cells(north - south, lat_step)
    cols = _whole_cells(east - west, lon_step)
    if rows < 1 or cols < 1:
        raise MapError(
            f"the box is smaller than one cell of {cell.value:g} {cell.unit} "
            f"({lat_step:.6g} x {lon_step:.6g} degrees)"
        )
    check_size(rows, cols)
    return Georef(
        north=float(north),
        west=float(west),
        lat_step=lat_step,
        lon_step=lon_step,
        rows=int(rows),
        cols=int(cols),
    )


def check_box(north: float, south: float, west: float, east: float) -> None:
    """Refuses a box that is not finite, lies outside the globe or is inverted."""
    for name, value in (("north", north), ("south", south), ("west", west), ("east", east)):
        if not math.isfinite(value):
            raise MapError(f"box {name} must be a finite number, got {value!r}")
    for name, value in (("north", north), ("south", south)):
        if not -90 <= value <= 90:
            raise MapError(f"box {name} {value:g} is outside [-90, 90]")
    for name, value in (("west", west), ("east", east)):
        if not -180 <= value <= 180:
            raise MapError(f"box {name} {value:g} is outside [-180, 180]")
    if not north > south:
        raise MapError(f"box north {north:g} must be greater than south {south:g}")
    if not east > west:
        raise MapError(f"box east {east:g} must be greater than west {west:g}")


def _whole_cells(extent: float, step: float) -> float:
    """How many whole cells of ``step`` fit in ``extent`` (inf when too many to count)."""
    count = extent / step
    return math.floor(count + _WHOLE_CELL_TOLERANCE) if math.isfinite(count) else math.inf


def check_size(rows: float, cols: float) -> None:
    """Refuses a grid of more than MAX_CELLS cells."""
    if rows * cols > MAX_CELLS:
        raise MapError(
            f"the grid would be {rows:,.0f} x {cols:,.0f} = {rows * cols:,.0f} cells, more than "
            f"the limit of {MAX_CELLS:,}; choose a larger cell size or a smaller box"
        )


def land_mask_grid(georef: Georef) -> np.ndarray:
    """Cell codes of the grid of ``georef`` from the global land mask: (rows, cols) int32,
    1 where the cell centre is water, 0 where it is land (lakes mostly count as land)."""
    from global_land_mask import globe

    lon_grid, lat_grid = np.meshgrid(georef.longitudes(), georef.latitudes())
    land = globe.is_land(lat_grid, lon_grid)
    return np.where(land, 0, 1).astype(np.int32)


def grid_from_box(
    north: float, south: float, west: float, east: float, cell: CellSize
) -> tuple[np.ndarray, Georef]:
    """Cell codes and georeference of a box (see ``box_georef``); refuses a box with no water."""
    georef = box_georef(north, south, west, east, cell)
    grid = land_mask_grid(georef)
    if not grid.any():
        raise MapError(
            f"the box north {north:g}, south {south:g}, west {west:g}, east {east:g} holds no "
            f"water: all {grid.size:,} cells are land"
        )
    return grid, georef


def grid_from_image(path: StrPath, threshold: int = 128, water: str = "white") -> np.ndarray:
    """Cell codes of a black-and-white image, one cell per pixel, the image's top row north.

    The image is taken as grey levels 0 (black) to 255 (white); a pixel at ``threshold`` or
    above is white. ``water`` says which colour is water: "white" (the default, as on a chart
    with land drawn dark) or "black". Transparent pixels count by their colour alone.
    """
    from PIL import Image, UnidentifiedImageError

    if water not in ("white", "black"):
        raise MapError(f"water must be 'white' or 'black', got {water!r}")
    if not 1 <= threshold <= 255:
        raise MapError(f"threshold must be between 1 and 255, got {threshold}")
    path = Path(path)
    try:
        # Pillow warns about images of over 89 million pixels; the size limit below refuses
        # them with a clearer message.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", Image.DecompressionBombWarning)
            image = Image.open(path)
        with image:
            width, height = image.size
            check_size(height, width)
            grey = np.asarray(image.convert("L"))
    except MapError:
        raise
    except FileNotFoundError:
        raise MapError(f"image {str(path)!r} does not exist") from None
    except UnidentifiedImageError:
        raise MapError(f"image {str(path)!r} is not an image file that Pillow can read") from None
    except (OSError, Image.DecompressionBombError, ValueError) as error:
        raise MapError(f"image {str(path)!r} cannot be read: {error}") from None
    white = grey >= threshold
    grid = (white if water == "white" else ~white).astype(np.int32)
    if not grid.any():
        raise MapError(
            f"image {str(path)!r} holds no water: no {water} pixel "
            f"(grey level {'at or above' if water == 'white' else 'below'} {threshold})"
        )
    return grid


def image_georef(grid: np.ndarray, north: float, south: float, west: float, east: float) -> Georef:
    """The georeference of an image map stretched over a box: its pixels divide the box."""
    check_box(north, south, west, east)
    rows, cols = grid.shape
    return Georef(
        north=float(north),
        west=float(west),
        lat_step=(north - south) / rows,
        lon_step=(east - west) / cols,
        rows=rows,
        cols=cols,
    )


def write_map(
    path: StrPath, grid: np.ndarray, georef: Georef | None = None, force: bool = False
) -> Path:
    """Writes ``grid`` as a map file at ``path`` and ``georef`` beside it; returns ``path``.

    Refuses (FileExistsError) when the map or its georeference file exists, unless ``force``;
    with ``force`` and no ``georef``, an old georeference beside the map is removed, since it
    would describe another grid. Each file is written to a temporary file in the same directory
    and renamed into place, so an interrupted write leaves no partial map.
    """
    path = Path(path)
    grid = np.asarray(grid)
    if grid.ndim != 2 or grid.size == 0:
        raise MapError(f"a map grid must be 2-D and not empty, got shape {grid.shape}")
    if georef is not None and (georef.rows, georef.cols) != grid.shape:
        raise MapError(
            f"georeference is for a {georef.rows} x {georef.cols} grid, "
            f"the map is {grid.shape[0]} x {grid.shape[1]}"
        )
    georef_json = None if georef is None else georef_to_json(georef)
    side = georef_path(path)
    if not force:
        for existing in (path, side):
            if existing.exists():
                raise FileExistsError(f"{str(existing)!r} exists (--force replaces it)")
    if not path.parent.is_dir():
        raise FileNotFoundError(f"directory {str(path.parent)!r} does not exist")

    # The reader detects the delimiter after the first value, so a one-column map needs a
    # trailing comma on its first line; it is written on every line alike.
    end = ",\n" if grid.shape[1] == 1 else "\n"
    text = "".join(",".join(map(str, row)) + end for row in grid.astype(np.int64).tolist())
    # Both files are complete before either is renamed; the map is renamed last, so a map in
    # place always has its own georeference (or none) beside it.
    with contextlib.ExitStack() as files:
        map_file = files.enter_context(_replacing(path))
        if georef_json is not None:
            files.enter_context(_replacing(side)).write_text(georef_json, encoding="utf-8")
        elif side.exists():
            side.unlink()
        map_file.write_text(text, encoding="ascii")
    return path


class _replacing:
    """A temporary file beside ``target`` that replaces it when the block succeeds and is
    removed when it fails."""

    def __init__(self, target: Path) -> None:
        self.target = target

    def __enter__(self) -> Path:
        fd, name = tempfile.mkstemp(
            dir=self.target.parent, prefix=f".{self.target.name}.", suffix=".tmp"
        )
        os.close(fd)
        self.temporary = Path(name)
        # mkstemp makes the file private; the map gets the permissions of any new file.
        umask = os.umask(0)
        os.umask(umask)
        self.temporary.chmod(0o666 & ~umask)
        return self.temporary

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        if kind is None:
            os.replace(self.temporary, self.target)
        else:
            self.temporary.unlink(missing_ok=True)
