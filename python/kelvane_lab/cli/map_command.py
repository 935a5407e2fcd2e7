"""``kelvane map``: builds a map file from a latitude/longitude box or a black-and-white image."""

from __future__ import annotations

import os
from enum import StrEnum
from pathlib import Path
from typing import Annotated

import numpy as np
import typer

from kelvane_lab.maps import mapmaking
from kelvane_lab.maps.georef import Georef, georef_path

# The options that stand for the inputs that map-making messages name.
OPTIONS = {"box": "--box", "cell_size": "--cell-size", "threshold": "--threshold"}


class Water(StrEnum):
    white = "white"
    black = "black"


def map_command(
    out: Annotated[
        Path,
        typer.Argument(
            metavar="OUT",
            help="Map file to write: one row of cell codes per line, 1 = water, 0 = land, "
            "north up. Its georeference goes beside it (OUT.georef.json).",
            show_default=False,
        ),
    ],
    box: Annotated[
        tuple[float, float, float, float] | None,
        typer.Option(
            "--box",
            metavar="N S W E",
            help="Latitude of the northern and southern edges and longitude of the western and "
            "eastern edges, in degrees (south and west negative). Without --image the map "
            "comes from the land mask of global-land-mask (about 1 km); with --image it "
            "places the image on the globe.",
            show_default=False,
        ),
    ] = None,
    cell_size: Annotated[
        str | None,
        typer.Option(
            "--cell-size",
            metavar="SIZE",
            help="Cell height for --box maps: degrees (0.01 or 0.01deg) or kilometres (1km), "
            "at least 1e-06 degrees (about 0.11 m). Cells are as wide as they are tall at the "
            "box's centre latitude.  [default: 1km]",
            show_default=False,
        ),
    ] = None,
    image: Annotated[
        Path | None,
        typer.Option(
            "--image",
            metavar="FILE",
            help="Black-and-white image (a regular file, 8 bits per channel) to turn into a map, "
            "one cell per pixel, top row north.",
            show_default=False,
        ),
    ] = None,
    threshold: Annotated[
        int,
        typer.Option(
            metavar="LEVEL",
            help="Grey level (1-255) from which an image pixel counts as white.",
        ),
    ] = 128,
    water: Annotated[
        Water,
        typer.Option(help="Which colour of the image is water."),
    ] = Water.white,
    force: Annotated[
        bool,
        typer.Option("--force", help="Replace OUT and its georeference when they exist as files."),
    ] = False,
) -> None:
    """Build a map file from a latitude/longitude box (land mask) or a black-and-white image.

    Examples:

      kelvane map --box 38.45 36.62 22.75 25.69 --cell-size 1km gulf.csv

      kelvane map --image coast.png --box 38.45 36.62 22.75 25.69 coast.csv
    """
    try:
        grid, georef = _build(out, box, cell_size, image, threshold, water.value, force)
        mapmaking.write_map(out, grid, georef, force=force)
    except mapmaking.MapError as error:
        raise _fail(error.spelled(OPTIONS), 2) from None
    except FileExistsError as error:
        raise _fail(str(error), 2) from None
    except OSError as error:
        where = f" {error.filename!r}" if error.filename else ""
        raise _fail(f"{error.strerror or error}{where}", 1) from None
    except MemoryError:
        raise _fail("out of memory; no map was written", 1) from None
    except KeyboardInterrupt:
        raise _fail("interrupted; no map was written", 130) from None

    rows, cols = grid.shape
    typer.echo(
        f"wrote {out}: {rows} rows x {cols} columns, "
        f"{int(grid.sum()):,} water cells ({grid.mean():.0%})"
    )
    if georef is not None:
        typer.echo(
            f"wrote {georef_path(out)}: {georef.south:.4f} to {georef.north:.4f} N, "
            f"{georef.west:.4f} to {georef.east:.4f} E, cells {georef.lat_step:.6g} x "
            f"{georef.lon_step:.6g} degrees"
        )


def _build(
    out: Path,
    box: tuple[float, float, float, float] | None,
    cell_size: str | None,
    image: Path | None,
    threshold: int,
    water: str,
    force: bool,
) -> tuple[np.ndarray, Georef | None]:
    """The grid and georeference asked for; checks the cheap things (the arguments, the outputs
    and the grid's size) before the slow ones (reading the land mask or the image)."""
    if box is None and image is None:
        raise mapmaking.MapError("give --box N S W E (land mask) or --image FILE")
    if image is not None and cell_size is not None:
        raise mapmaking.MapError(
            "--cell-size applies to --box maps; an image has one cell per pixel"
        )
    try:
        side = mapmaking.check_outputs(out, force=force)
    except FileNotFoundError as error:  # the directory: refused like any other bad argument
        raise mapmaking.MapError(str(error)) from None
    if image is not None:
        for target in (out, side):
            if target.exists() and image.exists() and os.path.samefile(image, target):
                raise mapmaking.MapError(
                    f"{str(target)!r} is the --image file itself; write the map elsewhere"
                )

    if image is None:
        assert box is not None  # refused above when neither is given
        cell = mapmaking.CellSize.parse(cell_size if cell_size is not None else "1km")
        return mapmaking.grid_from_box(*box, cell)
    if box is not None:
        mapmaking.check_box(*box)
    grid = mapmaking.grid_from_image(image, threshold=threshold, water=water)
    georef = None if box is None else mapmaking.image_georef(grid, *box)
    return grid, georef


def _fail(message: str, code: int) -> typer.Exit:
    typer.echo(f"kelvane: error: {message}", err=True)
    return typer.Exit(code)
