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
from kelvane_lab.forcing.readers.memory import check_read, out_of_memory
from kelvane_lab.forcing.readers.normal_form import Box, normal_form
from kelvane_lab.forcing.readers.reading import read
from kelvane_lab.forcing.readers.subsetting import space
from kelvane_lab.forcing.readers.validation import same_grid

__all__ = ["Owner", "join", "window_records", "window_span"]


def join(
    sources: list[Described],
    kind: str,
    box: Box | None,
    start: np.datetime64 | None,
    end: np.datetime64 | None,
    margin: int,
    members: int = 1,
) -> xr.Dataset:
    """The normal form of ``sources`` joined along time, over ``box`` (``margin`` cells more)
    and the window from ``start`` to ``end``; ``members``: the forecast members read in all,
    one by one, for the read's memory (``memory.check_read``). Raises ForcingError."""
    chosen, owner, blocks = window_records(sources, start, end)
    # Every source given shares the grid, even one whose records are all overridden.
    spaces = [space(src, box, margin) for src in sources]
    first = blocks[0][0]
    reference = spaces[first]
    for src, picked in zip(sources, spaces, strict=True):
        if not same_grid(picked.lat, picked.lon, reference.lat, reference.lon):
            raise ForcingError(f"{src.label}: its grid differs from {sources[first].label}'s")
    # The two components of every record chosen (and of every member), checked before a
    # value is read.
    parts = (sources[first], reference, chosen.size * members, 2, box)
    check_read(*parts)
    easts, norths = [], []
    try:
        for i, records in blocks:
            east, north = read(sources[i], spaces[i], records)
            easts.append(east)
            norths.append(north)
        eastward = np.concatenate(easts, axis=0)
        northward = np.concatenate(norths, axis=0)
    except MemoryError:
        # The blocks read so far are let go before the error is said.
        easts.clear()
        norths.clear()
        raise out_of_memory(*parts) from None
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


#: Where a joined record is read from: (the source's position, the record's index in it).
Owner = dict[np.datetime64, tuple[int, int]]


def window_records(
    sources: list[Described], start: np.datetime64 | None, end: np.datetime64 | None
) -> tuple[np.ndarray, Owner, list[tuple[int, slice]]]:
    """The times of the joined records that cover the window (datetime64[ns], increasing),
    where each is read from, and the blocks to read: (source, slice of its records), runs of
    consecutive records of one source read as one slice. Only the sources' records in the
    window's span (``window_span``) are looked at, so that a file of millions of records
    costs what its window costs. Raises ForcingError when the records do not cover the
    window."""
    # Sources ordered by first time; a later one's record replaces an earlier one's.
    ordered = sorted(range(len(sources)), key=lambda i: sources[i].times.time(0))
    first, last = window_span(sources, start, end)
    owner: Owner = {}
    for i in ordered:
        times = sources[i].times
        low = times.searchsorted(first, side="left")
        high = times.searchsorted(last, side="right")
        for k, t in enumerate(times[low:high], start=low):
            owner[t] = (i, k)
    chosen = np.array(sorted(owner), dtype="datetime64[ns]")
    blocks: list[tuple[int, slice]] = []
    for t in chosen:
        i, k = owner[t]
        if blocks and blocks[-1][0] == i and blocks[-1][1].stop == k:
            blocks[-1] = (i, slice(blocks[-1][1].start, k + 1))
        else:
            blocks.append((i, slice(k, k + 1)))
    return chosen, owner, blocks


def window_span(
    sources: list[Described], start: np.datetime64 | None, end: np.datetime64 | None
) -> tuple[np.datetime64, np.datetime64]:
    """The first and last times of the records ``join`` reads: of the sources' times joined,
    the last at or before ``start`` and the first at or after ``end`` (the first and last of
    all without a bound), found by searching each source's times, never by joining them all.
    Raises ForcingError when the joined records do not cover the window."""
    label = ", ".join(sorted({s.label for s in sources}))
    earliest = min(s.times.time(0) for s in sources)
    latest = max(s.times.time(-1) for s in sources)
    check_window(np.array([earliest, latest], dtype="datetime64[ns]"), start, end, label)
    first, last = earliest, latest
    if start is not None:
        # Each source's last time at or before the start (covered: some source has one).
        first = max(
            s.times.time(k - 1)
            for s in sources
            if (k := s.times.searchsorted(start, side="right")) > 0
        )
    if end is not None:
        last = min(
            s.times.time(k)
            for s in sources
            if (k := s.times.searchsorted(end, side="left")) < s.times.size
        )
    return first, last
