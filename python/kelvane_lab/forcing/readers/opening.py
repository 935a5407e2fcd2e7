"""``open_forcing``: a product's files, each opened by its adapter and described, subset, read,
joined along time and stacked by forecast member into the normal form."""

import os
from collections.abc import Sequence

import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import Described, describe, find_variables
from kelvane_lab.forcing.readers.normal_form import KINDS, Box, Source, TimeLike
from kelvane_lab.forcing.readers.products import product_for
from kelvane_lab.forcing.readers.stacking import stack_members
from kelvane_lab.forcing.readers.subsetting import as_box, as_window_time
from kelvane_lab.forcing.readers.validation import check_regular_file, quiet, read_errors

__all__ = ["open_forcing"]

#: Grid cells kept beyond the box's edges by default.
MARGIN = 2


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

    described: list[Described] = []
    try:
        for index, source in enumerate(sources):
            name = f"<Dataset #{index}>" if isinstance(source, xr.Dataset) else os.fspath(source)
            if not isinstance(source, xr.Dataset):
                check_regular_file(name)
            with quiet(), read_errors(name, "its variables"):
                product = product_for(source)
                assert product.open is not None
                opened = product.open(source, index, kind, variables, find_variables)
            try:
                with quiet(), read_errors(opened.label, "its coordinates"):
                    described.append(describe(opened, kind, variables, depth))
            except BaseException:
                if opened.owned:
                    opened.ds.close()
                raise
        labels = ", ".join(dict.fromkeys(entry.label for entry in described))
        with quiet(), read_errors(labels):
            return stack_members(described, kind, box, window_start, window_end, margin)
    finally:
        for entry in described:
            if entry.owned:
                entry.ds.close()
