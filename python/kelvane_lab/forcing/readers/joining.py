"""Joining along time: the records of several sources as one series, each time taken once.

A source's own times increase strictly (``discovery``); when a time is in more than one source,
the record is taken from the source whose first time is the latest (the newest forecast run
overrides the tail of the older), and sources starting at the same time are ordered as given,
the later one winning. The joined records must cover the window, the sources' grids the box
(``kelvane_lab.forcing.coverage``), and all the sources given must have the same grid (to
``validation.GRID_TOLERANCE``). A record all NaN over the box where the others have values is
refused.
"""

import numpy as np
import xarray as xr

from kelvane_lab.forcing.coverage import check_window
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import Described
from kelvane_lab.forcing.readers.normal_form import Box, normal_form
from kelvane_lab.forcing.readers.reading import read
from kelvane_lab.forcing.readers.subsetting import records_in_window, space
from kelvane_lab.forcing.readers.validation import same_grid

__all__ = ["join"]


def join(
    sources: list[Described],
    kind: str,
    box: Box | None,
    start: np.datetime64 | None,
    end: np.datetime64 | None,
    margin: int,
) -> xr.Dataset:
    """The normal form of ``sources`` joined along time, over ``box`` (``margin`` cells more)
    and the window from ``start`` to ``end``. Raises ForcingError."""
    # Sources ordered by first time; a later one's record replaces an earlier one's.
    ordered = sorted(range(len(sources)), key=lambda i: sources[i].times[0])
    owner: dict[np.datetime64, tuple[int, int]] = {}
    for i in ordered:
        for k, t in enumerate(sources[i].times):
            owner[t] = (i, k)
    times = np.array(sorted(owner), dtype="datetime64[ns]")
    check_window(times, start, end, ", ".join(sorted({s.label for s in sources})))
    chosen = times[records_in_window(times, start, end)]

    # Consecutive records of one source are read as one slice.
    blocks: list[tuple[int, slice]] = []
    for t in chosen:
        i, k = owner[t]
        if blocks and blocks[-1][0] == i and blocks[-1][1].stop == k:
            blocks[-1] = (i, slice(blocks[-1][1].start, k + 1))
        else:
            blocks.append((i, slice(k, k + 1)))

    # Every source given shares the grid, even one whose records are all overridden.
    spaces = [space(src, box, margin) for src in sources]
    first = blocks[0][0]
    reference = spaces[first]
    for src, picked in zip(sources, spaces, strict=True):
        if not same_grid(picked.lat, picked.lon, reference.lat, reference.lon):
            raise ForcingError(f"{src.label}: its grid differs from {sources[first].label}'s")
    easts, norths = [], []
    for i, records in blocks:
        east, north = read(sources[i], spaces[i], records)
        easts.append(east)
        norths.append(north)
    eastward = np.concatenate(easts, axis=0)
    northward = np.concatenate(norths, axis=0)
    used = [sources[i] for i in dict.fromkeys(i for i, _ in blocks)]
    if np.isnan(eastward).all() or np.isnan(northward).all():
        raise ForcingError(
            f"{'; '.join(s.label for s in used)}: the {kind} are all NaN (land or fill) over "
            "the box and time window"
        )
    empty = np.isnan(eastward).all(axis=(1, 2)) | np.isnan(northward).all(axis=(1, 2))
    if empty.any():
        k = int(np.nonzero(empty)[0][0])
        i, record = owner[chosen[k]]
        raise ForcingError(
            f"{sources[i].label}: record {record} ({chosen[k]}) of the {kind} is all NaN (land "
            "or fill) over the box, where the other records have values: a record left unwritten"
        )
    return normal_form(
        kind,
        chosen,
        reference.lat,
        reference.lon,
        eastward,
        northward,
        [s.label for s in used],
        [s.variables() for s in used],
        frames=[s.frame() for s in used],
        grids=[s.grid() for s in used],
    )
