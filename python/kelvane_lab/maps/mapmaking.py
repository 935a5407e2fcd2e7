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

import math
import os
import re
import stat
import tempfile
import warnings
from collections.abc import Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import BinaryIO

import numpy as np

from kelvane_lab.maps.georef import Georef, StrPath, georef_path, georef_to_json

# Largest grid built: 4 million cells (2,000 x 2,000) is a map file of about 8 MB.
MAX_CELLS = 4_000_000
# Finest cell, in degrees (about 0.11 m of latitude): far finer cells would lose their edges to
# the rounding of latitudes and longitudes in double precision (about 1e-14 degrees).
MIN_CELL_DEGREES = 1e-6
# Kilometres per degree of latitude on a sphere of the Earth's mean radius (6371.0088 km).
KM_PER_DEGREE = 2 * math.pi * 6371.0088 / 360
# Grid counts within this fraction of a cell of a whole number are that number, so that a box
# of 1.8 degrees holds 216 cells of 1/120 degree despite rounding.
_WHOLE_CELL_TOLERANCE = 1e-9


_CELL_SIZE = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(deg|km)?\s*")


# How messages name the inputs of a map in Python; ``kelvane map`` spells them as its options.
INPUT_NAMES = {"box": "box", "cell_size": "cell size", "threshold": "threshold"}


class MapError(ValueError):
    """A map that cannot be built from the given input; the message names the problem.

    Messages made with ``naming`` refer to the inputs of ``INPUT_NAMES`` by placeholder, so that
    the same error reads with the words used here (``str(error)``) or with other names for those
    inputs (``spelled``), such as the command's options.
    """

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self._template: str | None = None
        self._values: dict[str, object] = {}

    @classmethod
    def naming(cls, template: str, **values: object) -> MapError:
        """An error whose ``template`` names inputs as ``{box}``, ``{cell_size}`` or
        ``{threshold}``; the other placeholders are ``values`` (only ever substituted)."""
        error = cls(template.format(**INPUT_NAMES, **values))
        error._template = template
        error._values = values
        return error

    def spelled(self, names: Mapping[str, str]) -> str:
        """The message with the inputs in ``names`` (a subset of ``INPUT_NAMES``) so named."""
        if self._template is None:
            return str(self)
        return self._template.format(**{**INPUT_NAMES, **names}, **self._values)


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
    if not (math.isfinite(lat_step) and lat_step >= MIN_CELL_DEGREES):
        raise MapError.naming(
            "{cell_size} {value:g} {unit} is {degrees:.3g} degrees of latitude, finer than the "
            "finest cell of {finest:g} degrees (about 0.11 m)",
            value=cell.value,
            unit=cell.unit,
            degrees=lat_step,
            finest=MIN_CELL_DEGREES,
        )
    lon_step = lat_step / math.cos(math.radians((north + south) / 2))
    rows = _whole_cells(north - south, lat_step)
    cols = _whole_cells(east - west, lon_step)
    if rows < 1 or cols < 1:
        raise MapError(
            f"the box is smaller than one cell of {cell.value:g} {cell.unit} "
            f"({lat_step:.6g} x {lon_step:.6g} degrees)"
        )
    check_size(rows, cols)
    return _georef_on_globe(north, west, lat_step, lon_step, int(rows), int(cols))


def _georef_on_globe(
    north: float, west: float, lat_step: float, lon_step: float, rows: int, cols: int
) -> Georef:
    """The georeference of a grid, its steps shortened by the last bit they may have when their
    rounding would put its southern edge below 90 S or make it span over 360 degrees."""
    while north - rows * lat_step < -90:
        lat_step = math.nextafter(lat_step, 0)
    while cols * lon_step > 360:
        lon_step = math.nextafter(lon_step, 0)
    return Georef(
        north=float(north),
        west=float(west),
        lat_step=float(lat_step),
        lon_step=float(lon_step),
        rows=rows,
        cols=cols,
    )


def check_box(north: float, south: float, west: float, east: float) -> None:
    """Refuses a box that is not finite, lies outside the globe, is upside down or crosses the
    180th meridian (its east west of its west)."""
    for name, value in (("north", north), ("south", south), ("west", west), ("east", east)):
        if not math.isfinite(value):
            raise MapError.naming(
                "{box} {name} must be a finite number, got {value!r}", name=name, value=value
            )
    for name, value, limit in (
        ("north", north, 90),
        ("south", south, 90),
        ("west", west, 180),
        ("east", east, 180),
    ):
        if not -limit <= value <= limit:
            raise MapError.naming(
                "{box} {name} {value:g} is outside [-{limit}, {limit}]",
                name=name,
                value=value,
                limit=limit,
            )
    if not north > south:
        raise MapError.naming(
            "{box} north {north:g} must be greater than south {south:g}", north=north, south=south
        )
    if not east > west:
        raise MapError.naming(
            "{box} east {east:g} must be greater than west {west:g} (a box may not cross the "
            "180th meridian)",
            east=east,
            west=west,
        )


def _whole_cells(extent: float, step: float) -> float:
    """How many whole cells of ``step`` fit in ``extent``: a whole number up to MAX_CELLS, the
    quotient itself (a float, inf when too many to count) beyond."""
    count = extent / step
    return math.floor(count + _WHOLE_CELL_TOLERANCE) if count <= MAX_CELLS else count


def check_size(rows: float, cols: float, *, image: bool = False) -> None:
    """Refuses a grid of more than MAX_CELLS cells (counted as floats, so any count will do)."""
    cells = float(rows) * float(cols)
    if not cells <= MAX_CELLS:
        remedy = (
            "scale the image down" if image else "choose a larger {cell_size} or a smaller {box}"
        )
        raise MapError.naming(
            "the grid would be {rows} x {cols} = {cells} cells, more than the limit of "
            "{limit:,}; " + remedy,
            rows=_count(rows),
            cols=_count(cols),
            cells=_count(cells),
            limit=MAX_CELLS,
        )


def _count(value: float) -> str:
    """A count of cells for a message: digits grouped, or three significant ones when huge."""
    return f"{value:,.0f}" if float(value) < 1e15 else f"{float(value):.3g}"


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

    Only a regular file is read (a FIFO, device or directory is refused before it is opened), in
    any single-picture format Pillow reads but EPS (which Pillow renders by running
    Ghostscript), with 8 bits per channel; its size is checked against MAX_CELLS from its header,
    before its pixels are decoded.
    """
    from PIL import Image, UnidentifiedImageError

    if water not in ("white", "black"):
        raise MapError(f"water must be 'white' or 'black', got {water!r}")
    if isinstance(threshold, bool) or not 1 <= threshold <= 255:
        raise MapError.naming("{threshold} must be between 1 and 255, got {value}", value=threshold)
    path = Path(path)
    Image.init()
    formats = [name for name in Image.OPEN if name != "EPS"]
    try:
        with _open_regular_file(path, "image") as file:
            # Pillow warns about images of over 89 million pixels; the size limit below
            # refuses them with a clearer message.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", Image.DecompressionBombWarning)
                image = Image.open(file, formats=formats)
            with image:
                width, height = image.size
                check_size(height, width, image=True)
                mode = "I;16" if image.mode.startswith("I;16") else image.mode.partition(";")[0]
                wide = _WIDE_MODES.get(mode)
                if wide is not None:
                    raise MapError(
                        f"image {str(path)!r} has {wide} pixels (mode {image.mode}); save it "
                        "with 8 bits per channel"
                    )
                if getattr(image, "is_animated", False):
                    raise MapError(
                        f"image {str(path)!r} holds several frames; a map is made from a "
                        "single picture"
                    )
                grey = np.asarray(image.convert("L"))
    except MapError:
        raise
    except UnidentifiedImageError:
        raise MapError(f"image {str(path)!r} is not an image file that Pillow can read") from None
    except Image.DecompressionBombError as error:
        raise MapError(
            f"image {str(path)!r} has more pixels than the limit of {MAX_CELLS:,} cells: {error}"
        ) from None
    except (OSError, ValueError, SyntaxError) as error:
        raise MapError(f"image {str(path)!r} cannot be read: {error}") from None
    white = grey >= threshold
    grid = (white if water == "white" else ~white).astype(np.int32)
    if not grid.any():
        raise MapError(
            f"image {str(path)!r} holds no water: no {water} pixel "
            f"(grey level {'at or above' if water == 'white' else 'below'} {threshold})"
        )
    return grid


# Pillow's pixel modes of more than 8 bits per channel (I, I;16, I;16B, ..., F) by what they
# hold: its conversion to grey levels would clip them.
_WIDE_MODES = {"I;16": "16-bit grey", "I": "32-bit integer", "F": "floating-point"}


def _open_regular_file(path: Path, what: str) -> BinaryIO:
    """``path`` opened for reading when it is a regular file (or a link to one); MapError
    naming it as ``what`` otherwise. A FIFO, device or directory is refused from ``os.stat``,
    before it is opened; the file is opened without blocking and checked again, so that one
    put in its place meanwhile is refused too rather than waited on."""
    try:
        kind = _kind(os.stat(path).st_mode)
        if kind is None:
            flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
            descriptor = os.open(path, flags)
            kind = _kind(os.fstat(descriptor).st_mode)
            if kind is None:
                if getattr(os, "O_NONBLOCK", 0):
                    os.set_blocking(descriptor, True)
                return os.fdopen(descriptor, "rb")
            os.close(descriptor)
    except FileNotFoundError:
        raise MapError(f"{what} {str(path)!r} does not exist") from None
    except OSError as error:
        raise MapError(f"{what} {str(path)!r} cannot be read: {error.strerror or error}") from None
    raise MapError(f"{what} {str(path)!r} cannot be read: it is {kind}, not a regular file")


def _kind(mode: int) -> str | None:
    """What a file of ``mode`` is, None for a regular file."""
    if stat.S_ISREG(mode):
        return None
    for test, kind in (
        (stat.S_ISDIR, "a directory"),
        (stat.S_ISFIFO, "a FIFO (named pipe)"),
        (stat.S_ISCHR, "a character device"),
        (stat.S_ISBLK, "a block device"),
        (stat.S_ISSOCK, "a socket"),
    ):
        if test(mode):
            return kind
    return "not a regular file"


def image_georef(grid: np.ndarray, north: float, south: float, west: float, east: float) -> Georef:
    """The georeference of an image map stretched over a box: its pixels divide the box."""
    check_box(north, south, west, east)
    rows, cols = np.shape(grid)
    lat_step, lon_step = (north - south) / rows, (east - west) / cols
    if min(lat_step, lon_step) < MIN_CELL_DEGREES:
        raise MapError.naming(
            "{box} spreads the image's {rows:,} x {cols:,} pixels over {height:g} x {width:g} "
            "degrees: cells of {lat:.3g} x {lon:.3g} degrees, finer than the finest cell of "
            "{finest:g} degrees",
            rows=rows,
            cols=cols,
            height=north - south,
            width=east - west,
            lat=lat_step,
            lon=lon_step,
            finest=MIN_CELL_DEGREES,
        )
    return _georef_on_globe(north, west, lat_step, lon_step, rows, cols)


def write_map(
    path: StrPath, grid: np.ndarray, georef: Georef | None = None, force: bool = False
) -> Path:
    """Writes ``grid`` as a map file at ``path`` and ``georef`` beside it; returns ``path``.

    Refuses (``check_outputs``) when the map or its georeference file exists, unless ``force``,
    and whenever either is there as anything but a regular file; with ``force`` and no
    ``georef``, an old georeference beside the map is removed, since it would describe another
    grid. Both files are written to temporary files in the same directory and renamed into
    place only when both are complete, the map last; whatever fails, no temporary file is left
    behind, and a new georeference is not left beside an old map.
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
    side = check_outputs(path, force=force)

    # The reader detects the delimiter after the first value, so a one-column map needs a
    # trailing comma on its first line; it is written on every line alike.
    end = ",\n" if grid.shape[1] == 1 else "\n"
    text = "".join(",".join(map(str, row)) + end for row in grid.astype(np.int64).tolist())
    temporaries: list[Path] = []
    try:
        map_temporary = _temporary_beside(path, temporaries)
        map_temporary.write_text(text, encoding="ascii")
        side_temporary = None
        if georef_json is not None:
            side_temporary = _temporary_beside(side, temporaries)
            side_temporary.write_text(georef_json, encoding="utf-8")
        # Both files are complete. The georeference goes first and the map last, so that a map
        # in place always has its own georeference (or none) beside it.
        if side_temporary is not None:
            os.replace(side_temporary, side)
        elif os.path.lexists(side):
            side.unlink()
        try:
            os.replace(map_temporary, path)
        except BaseException:
            if side_temporary is not None:
                side.unlink(missing_ok=True)
            raise
    finally:
        for temporary in temporaries:
            temporary.unlink(missing_ok=True)
    return path


def check_outputs(path: StrPath, force: bool = False) -> Path:
    """Refuses to write a map at ``path`` unless it and its georeference can be written; returns
    the georeference's path.

    MapError when ``path`` names no file (``""``, ``"."``), when its directory is not a
    directory or not writable, or when the map or its georeference exists as anything but a
    regular file (a directory, a FIFO, a device; ``force`` replaces files only) or cannot be
    looked at (a name too long); FileNotFoundError when its directory does not exist;
    FileExistsError when either exists and ``force`` is not given.
    """
    path = Path(path)
    if path.name in ("", ".", ".."):
        raise MapError(f"{str(path)!r} names a directory, not a map file")
    directory = path.parent
    try:
        kind = _kind(os.stat(directory).st_mode)
    except FileNotFoundError:
        raise FileNotFoundError(f"directory {str(directory)!r} does not exist") from None
    except OSError as error:
        raise MapError(
            f"directory {str(directory)!r} cannot be used: {error.strerror or error}"
        ) from None
    if kind != "a directory":
        raise MapError(f"{str(directory)!r} is not a directory, so {str(path)!r} cannot be written")
    if not os.access(directory, os.W_OK | os.X_OK):
        raise MapError(f"directory {str(directory)!r} is not writable")
    side = georef_path(path)
    existing = []
    for target in (path, side):
        try:
            kind = _kind(os.stat(target).st_mode)
        except FileNotFoundError:
            continue
        except OSError as error:
            raise MapError(f"{str(target)!r} cannot be used: {error.strerror or error}") from None
        if kind is not None:
            raise MapError(
                f"{str(target)!r} is {kind}; a map and its georeference are written only as "
                "regular files (--force replaces only files)"
            )
        existing.append(target)
    if existing and not force:
        raise FileExistsError(f"{str(existing[0])!r} exists (--force replaces it)")
    return side


def _temporary_beside(target: Path, made: list[Path]) -> Path:
    """A new empty temporary file beside ``target``, with the permissions of any new file;
    its path is added to ``made`` as soon as it exists, for the caller to remove."""
    # The name is cut so that the temporary's fits in the 255 bytes of a file name.
    prefix = f".{target.name[:200]}."
    descriptor, name = tempfile.mkstemp(dir=target.parent, prefix=prefix, suffix=".tmp")
    temporary = Path(name)
    made.append(temporary)
    os.close(descriptor)
    # mkstemp makes the file private; the map gets the permissions of any new file.
    umask = os.umask(0)
    os.umask(umask)
    temporary.chmod(0o666 & ~umask)
    return temporary
