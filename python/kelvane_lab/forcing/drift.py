"""The drift of a forced run: currents and winds from their readers' normal form, on the map's
cells, combined and followed in time.

The drift at a time is ``current_factor * current + windage * wind + stokes``, the last the
surface Stokes drift of wave files when a run takes it, each field interpolated in
space onto the map's cell centres (``kelvane_lab.forcing.grid``: bilinear from a rectilinear
grid, over triangles from a curvilinear one) and linear in time between the
two records around that time, turned into rows and columns per second. Between two consecutive
times of either field's records the sum is linear in time too, so a run is driven exactly by
handing the simulator (on a set drift) the drift at those times (``set_records``) and a
weight per step (``interpolate``): ``drive`` does that. A record is regridded when first needed
and kept while the run is between its neighbours, so memory holds a few records whatever the
forcing's length.

The members of an ensemble share one ``ForcingOnMap``: a record is regridded once for all of
them and each member's series only scales and sums the shared records with its own windage and
current factor, for its own forecast members when the forcing has several.
"""

from __future__ import annotations

import dataclasses
import threading
from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab._native import Simulator
from kelvane_lab.forcing.coverage import check_window
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.grid import Regridder, regridder, to_drift
from kelvane_lab.maps.georef import Georef

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["KEEP", "DriftSeries", "ForcingOnMap", "drive"]

NS_PER_SECOND = 1_000_000_000
#: Regridded records kept of each forcing by default: a few, for a single run's series.
KEEP = 4


class _Regridded:
    """The records of one forcing (currents, winds or Stokes drift) on the map's cells, as drift
    in cells per second before any coefficient: each record of each forecast member regridded
    when first needed and kept for every series that shares it, up to ``keep`` records (then the
    earliest kept is dropped). Safe to share between threads; a copy sent to another process starts
    with nothing kept."""

    def __init__(
        self,
        name: str,
        times: np.ndarray,
        east: np.ndarray,
        north: np.ndarray,
        regridder: Regridder,
        georef: Georef,
        keep: int,
    ) -> None:
        self.name = name
        self.times = times  # int64 ns since the epoch, increasing
        self.east = east  # (member, time, lat, lon) or (member, time, y, x), m/s
        self.north = north
        self.regridder = regridder
        self.georef = georef
        self.keep = keep
        self._kept: dict[tuple[int, int], tuple[np.ndarray, np.ndarray]] = {}
        self._lock = threading.Lock()

    @property
    def members(self) -> int:
        return int(self.east.shape[0])

    def record(self, member: int, index: int) -> tuple[np.ndarray, np.ndarray]:
        """Record ``index`` of forecast member ``member`` as drift in cells per second."""
        key = (member, index)
        with self._lock:
            kept = self._kept.get(key)
        if kept is not None:
            return kept
        # Regridded outside the lock: two threads may both do it, with the same result.
        east = self.regridder.apply(self.east[member, index])
        north = self.regridder.apply(self.north[member, index])
        row, column = to_drift(east, north, self.georef)
        row.flags.writeable = False
        column.flags.writeable = False
        with self._lock:
            if key not in self._kept:
                if len(self._kept) >= self.keep:
                    self._kept.pop(next(iter(self._kept)))
                self._kept[key] = (row, column)
        return row, column

    def __getstate__(self) -> dict[str, object]:
        state = self.__dict__.copy()
        state["_kept"] = {}
        del state["_lock"]
        return state

    def __setstate__(self, state: dict[str, object]) -> None:
        self.__dict__.update(state)
        self._lock = threading.Lock()


@dataclass
class _Field:
    """One forcing of a series: a forecast member's records, scaled by its coefficient."""

    regridded: _Regridded
    member: int
    factor: float

    @property
    def name(self) -> str:
        return self.regridded.name

    @property
    def times(self) -> np.ndarray:
        return self.regridded.times

    def record(self, index: int) -> tuple[np.ndarray, np.ndarray]:
        """Record ``index`` as drift in cells per second, times the factor."""
        row, column = self.regridded.record(self.member, index)
        return self.factor * row, self.factor * column

    def at(self, time: int) -> tuple[np.ndarray, np.ndarray]:
        """The field at ``time`` (ns), linear between the two records around it."""
        upper = int(np.searchsorted(self.times, time, side="left"))
        if upper < self.times.size and self.times[upper] == time:
            return self.record(upper)
        lower = upper - 1
        weight = (time - self.times[lower]) / (self.times[upper] - self.times[lower])
        (row0, col0), (row1, col1) = self.record(lower), self.record(upper)
        return row0 + weight * (row1 - row0), col0 + weight * (col1 - col0)


class ForcingOnMap:
    """The currents, winds and Stokes drift of a run or an ensemble on the map's cells, shared by
    the drift
    series of every member: each member's series combines them with its own coefficients and
    forecast members, while a record is regridded once for all of them (up to ``keep``
    records of each forcing, then again when needed)."""

    def __init__(
        self,
        georef: Georef,
        *,
        currents: xr.Dataset | None = None,
        winds: xr.Dataset | None = None,
        stokes: xr.Dataset | None = None,
        land: str = "nearest",
        keep: int = KEEP,
    ) -> None:
        self.georef = georef
        self.fields: dict[str, _Regridded] = {}
        for name, ds in (("currents", currents), ("winds", winds), ("stokes", stokes)):
            if ds is None:
                continue
            try:
                regridded = regridder(ds["lat"].values, ds["lon"].values, georef, land=land)
            except ValueError as error:
                # Named by its files (as every forcing error is), or as the currents or winds.
                raise ForcingError(f"{ds.attrs.get('source_files') or name}: {error}") from None
            self.fields[name] = _Regridded(
                name=name,
                times=ds["time"].values.astype("datetime64[ns]").astype(np.int64),
                east=_by_member(ds["eastward"]),
                north=_by_member(ds["northward"]),
                regridder=regridded,
                georef=georef,
                keep=keep,
            )

    def members(self, name: str) -> int:
        """The forecast members of the currents or the winds (1 without a member dimension)."""
        return self.fields[name].members if name in self.fields else 1

    def series(
        self,
        *,
        current_factor: float = 1.0,
        windage: float = 0.03,
        currents_member: int = 0,
        winds_member: int = 0,
        stokes_factor: float = 1.0,
    ) -> DriftSeries:
        """The drift ``current_factor * currents + windage * winds + stokes_factor * stokes`` of
        the given forecast members (a forcing with a coefficient of 0 is left out; the Stokes
        drift, when there is one, has no forecast members). Raises ForcingError for a forecast
        member the forcing does not have."""
        fields = []
        for name, factor, member in (
            ("currents", current_factor, currents_member),
            ("winds", windage, winds_member),
            ("stokes", stokes_factor, 0),
        ):
            if name not in self.fields or factor == 0.0:
                continue
            count = self.fields[name].members
            if not 0 <= member < count:
                raise ForcingError(
                    f"the {name} have {count} forecast member{'s' if count > 1 else ''}: there "
                    f"is no member {member}"
                )
            fields.append(_Field(self.fields[name], member, float(factor)))
        series = DriftSeries.__new__(DriftSeries)
        series.georef = self.georef
        series.fields = fields
        return series


def _by_member(velocity: xr.DataArray) -> np.ndarray:
    """A velocity of the normal form as (member, time, lat, lon), one member without a member
    dimension."""
    if "member" in velocity.dims:
        return velocity.transpose("member", "time", ...).values
    return velocity.transpose("time", ...).values[np.newaxis]


class DriftSeries:
    """The drift of a forced run on a map, at any time the forcing covers."""

    georef: Georef
    fields: list[_Field]

    def __init__(
        self,
        georef: Georef,
        *,
        currents: xr.Dataset | None = None,
        winds: xr.Dataset | None = None,
        current_factor: float = 1.0,
        windage: float = 0.03,
        land: str = "nearest",
        currents_member: int = 0,
        winds_member: int = 0,
    ) -> None:
        on_map = ForcingOnMap(
            georef,
            currents=currents if current_factor != 0.0 else None,
            winds=winds if windage != 0.0 else None,
            land=land,
        )
        made = on_map.series(
            current_factor=current_factor,
            windage=windage,
            currents_member=currents_member,
            winds_member=winds_member,
        )
        self.georef = made.georef
        self.fields = made.fields

    def fresh(self) -> DriftSeries:
        """The same series (its regridded records are shared and safe between threads)."""
        copy = DriftSeries.__new__(DriftSeries)
        copy.georef = self.georef
        copy.fields = [dataclasses.replace(f) for f in self.fields]
        return copy

    def span(self) -> tuple[int, int]:
        """The times (ns) that every field covers."""
        if not self.fields:
            return np.iinfo(np.int64).min, np.iinfo(np.int64).max
        return max(int(f.times[0]) for f in self.fields), min(int(f.times[-1]) for f in self.fields)

    def check_covers(self, start: int, end: int) -> None:
        """Raises ForcingError unless every field covers ``start`` to ``end`` (ns), as
        ``kelvane_lab.forcing.coverage.check_window`` words it."""
        window = (np.datetime64(start, "ns"), np.datetime64(end, "ns"))
        for f in self.fields:
            check_window(f.times.astype("datetime64[ns]"), *window, f.name)

    def breaks(self, start: int, end: int) -> np.ndarray:
        """The record times of every field from the latest record at or before ``start`` of any
        field to the earliest at or after ``end`` (which every field covers): between two
        consecutive ones the drift is linear in time, and at each the fields are taken from
        their own records wherever they have one there (with one field, always)."""
        if not self.fields:
            return np.array([start, end], dtype=np.int64)
        low = max(
            int(f.times[np.searchsorted(f.times, start, side="right") - 1]) for f in self.fields
        )
        high = min(int(f.times[np.searchsorted(f.times, end, side="left")]) for f in self.fields)
        inside = [f.times[(f.times >= low) & (f.times <= high)] for f in self.fields]
        return np.unique(np.concatenate([np.array([low, high], dtype=np.int64), *inside]))

    def at(self, time: int) -> tuple[np.ndarray, np.ndarray]:
        """The drift (rows and columns per second) of every cell at ``time`` (ns)."""
        shape = (self.georef.rows, self.georef.cols)
        row, column = np.zeros(shape), np.zeros(shape)
        for f in self.fields:
            f_row, f_column = f.at(time)
            row = row + f_row
            column = column + f_column
        return row, column


def drive(
    sim: Simulator,
    series: DriftSeries,
    start: np.datetime64,
    step_seconds: float,
    steps: int,
    after_step: Callable[[int], None] | None = None,
    *,
    backward: bool = False,
) -> None:
    """Steps ``sim`` ``steps`` times from ``start``, each step under the drift at its start time.

    ``backward``: the clock runs back from ``start``, and a step from ``t`` to ``t - step``
    moves the particles by the negated drift at ``t - step``, the displacement a forward step
    over the same interval makes (so that on a drift uniform in space a backward run undoes a
    forward one exactly); the simulator's random walk keeps its spread.

    ``after_step(done)`` is called after every step. Raises ForcingError, before any step, when
    the forcing does not cover the run.
    """
    step_ns = round(step_seconds * NS_PER_SECOND)
    first = int(np.asarray(start, dtype="datetime64[ns]").astype(np.int64))
    last = first - step_ns * steps if backward else first + step_ns * steps
    earliest, latest = min(first, last), max(first, last)
    series.check_covers(earliest, latest)
    breaks = series.breaks(earliest, latest)
    sign = -1.0 if backward else 1.0
    current = -1
    for done in range(steps):
        time = first - (done + 1) * step_ns if backward else first + done * step_ns
        index = int(np.searchsorted(breaks, time, side="right")) - 1
        index = min(index, breaks.size - 2)
        if index != current:
            earlier = series.at(int(breaks[index]))
            later = series.at(int(breaks[index + 1]))
            if backward:
                earlier = (sign * earlier[0], sign * earlier[1])
                later = (sign * later[0], sign * later[1])
            sim.set_records(earlier[0], earlier[1], later[0], later[1])
            current = index
        span = breaks[index + 1] - breaks[index]
        sim.interpolate(float((time - breaks[index]) / span))
        sim.step()
        if after_step is not None:
            after_step(done + 1)
