"""Subsetting: the box and the time window a run asks for, checked, and which part of a source's
grid and which of its records to read for them (the grid's points ``margin`` cells beyond the
box, the records at or before the window's start and at or after its end). The grid and the
records must cover the box and the window (``kelvane_lab.forcing.coverage``)."""

from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab.forcing.axes import as_time, unwrap_longitude, wrap_longitude
from kelvane_lab.forcing.coverage import check_space
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import Described
from kelvane_lab.forcing.readers.normal_form import Box, TimeLike

__all__ = ["Space", "as_box", "as_window_time", "read_block", "records_in_window", "space"]


def as_window_time(value: TimeLike | None, what: str) -> np.datetime64 | None:
    """A window's ``start`` or ``end`` (``what``) as datetime64[ns], None for no bound."""
    if value is None:
        return None
    try:
        return as_time(value)
    except (ValueError, TypeError):
        raise ForcingError(f"{what} {value!r} is not a date and time") from None


def as_box(box: Box) -> Box:
    """``box`` checked, west in [-180, 180) and east above it: past 180 for a box crossing the
    180th meridian, so that the box's longitudes are continuous."""
    try:
        south, north, west, east = (float(v) for v in box)
    except (TypeError, ValueError):
        raise ForcingError(f"box must be (south, north, west, east), got {box!r}") from None
    if not -90 <= south < north <= 90:
        raise ForcingError(f"box latitudes must satisfy -90 <= south < north <= 90: {box!r}")
    west_pm, east_pm = (float(wrap_longitude(v)) for v in (west, east))
    if east - west >= 360 or west_pm == east_pm:
        raise ForcingError(
            f"box {box!r} spans no longitude or the whole globe; give west and east less than "
            "a turn apart"
        )
    # The box runs east from west to east: past the 180th meridian when east_pm < west_pm.
    return south, north, west_pm, east_pm if east_pm > west_pm else east_pm + 360.0


def records_in_window(
    times: np.ndarray, start: np.datetime64 | None, end: np.datetime64 | None
) -> slice:
    """The records of ``times`` (covering the window) from the last at or before ``start`` to
    the first at or after ``end``, so that a run can interpolate at both ends."""
    first = 0 if start is None else int(np.searchsorted(times, start, side="right")) - 1
    last = times.size - 1 if end is None else int(np.searchsorted(times, end, side="left"))
    return slice(first, last + 1)


def _bracket(values: np.ndarray, low: float, high: float, margin: int) -> np.ndarray:
    """Positions (into ``values``) of the points from the last at or below ``low`` to the first
    at or above ``high``, ``margin`` more on each side, in increasing order of value."""
    order = np.argsort(values, kind="stable")
    ordered = values[order]
    first = int(np.searchsorted(ordered, low, side="right")) - 1
    last = int(np.searchsorted(ordered, high, side="left"))
    first = max(first - margin, 0)
    last = min(last + margin, ordered.size - 1)
    return np.asarray(order[first : last + 1])


def _runs(indices: np.ndarray) -> list[slice]:
    """Sorted integer positions as slices of consecutive ones: a file is read slice by slice,
    never through a fancy index that a backend might serve by reading the whole span."""
    ordered = np.sort(indices)
    breaks = np.nonzero(np.diff(ordered) != 1)[0] + 1
    return [slice(int(run[0]), int(run[-1]) + 1) for run in np.split(ordered, breaks) if run.size]


@dataclass
class Space:
    """Which part of a source's grid to read and how to order it."""

    y_runs: list[slice]
    x_runs: list[slice]
    # Applied after the runs are read and joined: sorts a 1-D grid.
    y_order: np.ndarray
    x_order: np.ndarray
    lat: np.ndarray
    lon: np.ndarray


def space(src: Described, box: Box | None, margin: int) -> Space:
    """The part of ``src``'s grid over ``box`` (checked by ``as_box``; None: the whole grid)
    with ``margin`` more cells on each side. Raises ForcingError when the grid does not cover
    the box."""
    lat_all = src.latitudes()
    lon_all = wrap_longitude(src.longitudes())
    if box is not None:
        # Continuous over the box, which may cross the 180th meridian.
        lon_all = unwrap_longitude(lon_all, (box[2] + box[3]) / 2)
        check_space(lat_all, lon_all, box, src.label)
    if src.curvilinear:
        axes = _separable_axes(lat_all, lon_all)
        if axes is None:
            return _space_2d(src, lat_all, lon_all, box, margin)
        lat_all, lon_all = axes
    if box is None:
        y_pick = np.argsort(lat_all, kind="stable")
        x_pick = np.argsort(lon_all, kind="stable")
    else:
        south, north, west, east = box
        y_pick = _bracket(lat_all, south, north, margin)
        x_pick = _bracket(lon_all, west, east, margin)
    y_runs, x_runs = _runs(y_pick), _runs(x_pick)
    y_read = np.concatenate([np.arange(r.start, r.stop) for r in y_runs])
    x_read = np.concatenate([np.arange(r.start, r.stop) for r in x_runs])
    y_order = np.argsort(lat_all[y_read], kind="stable")
    x_order = np.argsort(lon_all[x_read], kind="stable")
    return Space(
        y_runs,
        x_runs,
        y_order,
        x_order,
        lat_all[y_read][y_order],
        _from_west(lon_all[x_read][x_order]),
    )


def _separable_axes(lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, np.ndarray] | None:
    """The 1-D axes of 2-D latitude and longitude that make a rectilinear grid (latitude the
    same along x, longitude the same along y), or None for a curvilinear grid."""
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        return None
    if np.abs(lat - lat[:, :1]).max() > 1e-6 or np.abs(lon - lon[:1, :]).max() > 1e-6:
        return None
    return lat[:, 0], lon[0, :]


def _from_west(lon: np.ndarray) -> np.ndarray:
    """Continuous longitudes moved by a whole turn when they start west of -180, so that the
    westernmost lies in [-180, 180); those past 180 then show a grid crossing the 180th
    meridian."""
    return lon + 360.0 if np.nanmin(lon) < -180.0 else lon


def _space_2d(
    src: Described, lat_all: np.ndarray, lon_all: np.ndarray, box: Box | None, margin: int
) -> Space:
    rows, cols = lat_all.shape
    y_lo, y_hi, x_lo, x_hi = 0, rows, 0, cols
    if box is not None:
        south, north, west, east = box
        # The grid's own spacing widens the box by about a cell, so that the cells straddling
        # its edges are kept before the margin is added.
        d_lat = float(np.nanmax(np.abs(np.diff(lat_all, axis=0)), initial=0.0))
        d_lon = float(np.nanmax(np.abs(wrap_longitude(np.diff(lon_all, axis=1))), initial=0.0))
        inside = (
            (lat_all >= south - d_lat)
            & (lat_all <= north + d_lat)
            & (lon_all >= west - d_lon)
            & (lon_all <= east + d_lon)
        )
        if not inside.any():
            raise ForcingError(f"{src.label}: no grid point lies in the box {box!r}")
        ys, xs = np.nonzero(inside.any(axis=1))[0], np.nonzero(inside.any(axis=0))[0]
        y_lo, y_hi = max(int(ys[0]) - margin, 0), min(int(ys[-1]) + 1 + margin, rows)
        x_lo, x_hi = max(int(xs[0]) - margin, 0), min(int(xs[-1]) + 1 + margin, cols)
    return Space(
        [slice(y_lo, y_hi)],
        [slice(x_lo, x_hi)],
        np.arange(y_hi - y_lo),
        np.arange(x_hi - x_lo),
        lat_all[y_lo:y_hi, x_lo:x_hi],
        _from_west(lon_all[y_lo:y_hi, x_lo:x_hi]),
    )


def read_block(var: xr.DataArray, src: Described, space: Space, records: slice) -> np.ndarray:
    """``var`` (already fixed at its other dims, in ``(time, y, x)`` order) over ``space`` and
    ``records``, float64, read run by run and in the normal form's order."""
    rows = []
    for y_run in space.y_runs:
        pieces = [
            var.isel({src.time_dim: records, src.y_dim: y_run, src.x_dim: x_run}).values
            for x_run in space.x_runs
        ]
        rows.append(np.concatenate(pieces, axis=2))
    block = np.concatenate(rows, axis=1).astype(np.float64, copy=False)
    ordered: np.ndarray = block[:, space.y_order][:, :, space.x_order]
    return ordered
