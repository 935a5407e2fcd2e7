"""``open_forcing``: a product's files, each opened by its adapter, dated (``time_origin``), their
C-grids brought to the cells' centres (``staggering``), described, subset, read, joined along
time and stacked by forecast member into the normal form."""

import os
from collections.abc import Sequence

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ArgumentError, ForcingError
from kelvane_lab.forcing.readers.discovery import Described, describe, find_variables
from kelvane_lab.forcing.readers.normal_form import KINDS, Box, Source, StrPath, TimeLike
from kelvane_lab.forcing.readers.products import Opened, product_for
from kelvane_lab.forcing.readers.stacking import stack_members
from kelvane_lab.forcing.readers.staggering import arrange
from kelvane_lab.forcing.readers.subsetting import as_box, as_window_time
from kelvane_lab.forcing.readers.time_origin import dated
from kelvane_lab.forcing.readers.validation import check_regular_file, quiet, read_errors

__all__ = ["open_forcing"]

#: Grid cells kept beyond the box's edges by default.
MARGIN = 2
#: Attributes of the sources that the normal form repeats (each value once, "; "-joined).
NOTES = ("staggering", "vertical_level", "grid_file")


def open_forcing(
    sources: Source | Sequence[Source],
    kind: str,
    *,
    variables: tuple[str, str] | None = None,
    box: Box | None = None,
    start: TimeLike | None = None,
    end: TimeLike | None = None,
    margin: int = MARGIN,
    depth: float | None = None,
    grid: StrPath | None = None,
    time_origin: TimeLike | None = None,
) -> xr.Dataset:
    """The currents or winds of ``sources`` over ``box`` from ``start`` to ``end``, loaded.

    ``sources``: a NetCDF or GRIB file's path, an xarray Dataset, or a list of them joined
    along time. ``kind``: ``"currents"`` or ``"winds"``. ``variables``: the (eastward,
    northward) variable names, to skip the search. ``box``: (south, north, west, east) degrees,
    None for the whole grid; the grid must cover it, and ``margin`` grid cells beyond its edges
    are kept. ``start`` and ``end``: the time window (None: the first or last record), which the
    records must cover; the records at or before ``start`` and at or after ``end`` are kept, so
    that a run can interpolate at both ends. ``depth``: the level (metres, positive down) taken
    from a file with a depth axis; by default the level nearest the surface.

    Velocities on a C-grid (ROMS's and CROCO's native output, NEMO's grid_U and grid_V files
    given together) are averaged from their faces to the cells' centres
    (``kelvane_lab.forcing.readers.staggering``); ``grid``: their grid file (ROMS's or CROCO's
    ``*_grd.nc``, NEMO's grid_T or mesh_mask file), taken instead of the grid in their files.
    ``time_origin``: the date and time that a file's times count from when it gives none
    (CROCO's seconds since the start of its run). Each is refused when no source needs it.

    Returns the normal form (``kelvane_lab.forcing.readers.normal_form``). Raises ForcingError,
    with a one-line message naming the file.
    """
    if kind not in KINDS:
        raise ForcingError(f"kind must be one of {', '.join(KINDS)}, got {kind!r}")
    if margin < 0:
        raise ForcingError(f"margin must be a number of grid cells >= 0, got {margin}")
    if isinstance(sources, str | os.PathLike | xr.Dataset):
        sources = [sources]
    if not sources:
        raise ForcingError("no forcing sources given")
    window_start = as_window_time(start, "start")
    window_end = as_window_time(end, "end")
    if window_start is not None and window_end is not None and window_end < window_start:
        raise ForcingError(f"time window ends ({window_end}) before it starts ({window_start})")
    if box is not None:
        box = as_box(box)
    origin = as_window_time(time_origin, "time_origin")

    owned: list[xr.Dataset] = []
    # The readers' warnings are given once all is opened: a file refused says one thing, why.
    with quiet():
        window = (window_start, window_end)
        return _open(sources, kind, variables, box, window, margin, depth, grid, origin, owned)


def _open(
    sources: Sequence[Source],
    kind: str,
    variables: tuple[str, str] | None,
    box: Box | None,
    window: tuple[np.datetime64 | None, np.datetime64 | None],
    margin: int,
    depth: float | None,
    grid: StrPath | None,
    origin: np.datetime64 | None,
    owned: list[xr.Dataset],
) -> xr.Dataset:
    """``open_forcing``'s work, on its arguments checked (``owned``: the Datasets it opened,
    closed by the caller)."""
    window_start, window_end = window
    try:
        opened: list[Opened] = []
        origin_used = False
        for index, source in enumerate(sources):
            name = f"<Dataset #{index}>" if isinstance(source, xr.Dataset) else os.fspath(source)
            if not isinstance(source, xr.Dataset):
                check_regular_file(name)
            with quiet(), read_errors(name, "its variables"):
                product = product_for(source)
                assert product.open is not None
                entry = product.open(source, index, kind, variables, find_variables)
            if entry.owned:
                owned.append(entry.ds)
            entry, used = dated(entry, origin)
            origin_used |= used
            opened.append(entry)
        if origin is not None and not origin_used:
            raise ArgumentError(
                "{time_origin} is for files whose times count from no date (CROCO's); the "
                "times of {files} give their own",
                files=", ".join(entry.label for entry in opened),
            )
        labels = ", ".join(dict.fromkeys(entry.label for entry in opened))
        with quiet(), read_errors(labels, "their grid"):
            arranged = arrange(opened, kind, variables, depth, grid, find_variables)
        if arranged.grid is not None and arranged.grid.owned:
            owned.append(arranged.grid.ds)
        if grid is not None and not arranged.grid_used:
            raise ArgumentError(
                "{grid} is for velocities on a C-grid (ROMS, CROCO, NEMO's grid_U and grid_V "
                "files); {files} hold theirs on their own grid's points",
                files=", ".join(entry.label for entry in opened),
            )
        described: list[Described] = []
        for entry in arranged.sources:
            with quiet(), read_errors(entry.label, "its coordinates"):
                described.append(describe(entry, kind, variables, depth))
        labels = ", ".join(dict.fromkeys(entry.label for entry in described))
        with quiet(), read_errors(labels):
            result = stack_members(described, kind, box, window_start, window_end, margin)
        for note in NOTES:
            said = dict.fromkeys(str(d.ds.attrs[note]) for d in described if note in d.ds.attrs)
            if said:
                result.attrs[note] = "; ".join(said)
        if origin_used:
            result.attrs["time_origin"] = str(origin)
        return result
    finally:
        for ds in owned:
            ds.close()
