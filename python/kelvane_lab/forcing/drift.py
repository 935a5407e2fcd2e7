"""The drift of a forced run: currents and winds from their readers' normal form, on the map's
cells, combined and followed in time.

The drift at a time is ``current_factor * current + windage * wind``, each field bilinear in
space onto the map's cell centres (``kelvane_lab.forcing.grid``) and linear in time between the
two records around that time, turned into rows and columns per second. Between two consecutive
times of either field's records the sum is linear in time too, so a run is driven exactly by
handing the forced simulator the drift at those times (``set_records``) and a weight per step
(``interpolate``): ``drive`` does that. A record is regridded when first needed and kept while
the run is between its neighbours, so memory holds a few records whatever the forcing's length.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Callable
from dataclasses import dataclass, field

import numpy as np
import xarray as xr

from kelvane_lab._native import ForcedSimulator
from kelvane_lab.forcing.grid import Bilinear, to_drift
from kelvane_lab.forcing.readers import ForcingError
from kelvane_lab.maps.georef import Georef

__all__ = ["DriftSeries", "drive"]

NS_PER_SECOND = 1_000_000_000


@dataclass
class _Field:
    """One forcing (currents or winds) on the map, scaled by its coefficient."""

    name: str
    factor: float
    times: np.ndarray  # int64 ns since the epoch, increasing
    east: np.ndarray  # (time, lat, lon), m/s
    north: np.ndarray
    bilinear: Bilinear
    georef: Georef
    cache: dict[int, tuple[np.ndarray, np.ndarray]] = field(default_factory=dict)

    def record(self, index: int) -> tuple[np.ndarray, np.ndarray]:
        """Record ``index`` as drift in cells per second, times the factor."""
        if index not in self.cache:
            if len(self.cache) >= 4:
                self.cache.pop(next(iter(self.cache)))
            east = self.bilinear.apply(self.east[index])
            north = self.bilinear.apply(self.north[index])
            row, column = to_drift(east, north, self.georef)
            self.cache[index] = (self.factor * row, self.factor * column)
        return self.cache[index]

    def at(self, time: int) -> tuple[np.ndarray, np.ndarray]:
        """The field at ``time`` (ns), linear between the two records around it."""
        upper = int(np.searchsorted(self.times, time, side="left"))
        if upper < self.times.size and self.times[upper] == time:
            return self.record(upper)
        lower = upper - 1
        weight = (time - self.times[lower]) / (self.times[upper] - self.times[lower])
        (row0, col0), (row1, col1) = self.record(lower), self.record(upper)
        return row0 + weight * (row1 - row0), col0 + weight * (col1 - col0)


class DriftSeries:
    """The drift of a forced run on a map, at any time the forcing covers."""

    def __init__(
        self,
        georef: Georef,
        *,
        currents: xr.Dataset | None = None,
        winds: xr.Dataset | None = None,
        current_factor: float = 1.0,
        windage: float = 0.03,
        land: str = "nearest",
    ) -> None:
        self.georef = georef
        self.fields: list[_Field] = []
        for name, ds, factor in (("currents", currents, current_factor), ("winds", winds, windage)):
            if ds is None or factor == 0.0:
                continue
            try:
                bilinear = Bilinear.onto(ds["lat"].values, ds["lon"].values, georef, land=land)
            except ValueError as error:
                raise ForcingError(f"{name}: {error}") from None
            self.fields.append(
                _Field(
                    name=name,
                    factor=float(factor),
                    times=ds["time"].values.astype("datetime64[ns]").astype(np.int64),
                    east=ds["eastward"].transpose("time", "lat", "lon").values,
                    north=ds["northward"].transpose("time", "lat", "lon").values,
                    bilinear=bilinear,
                    georef=georef,
                )
            )

    def fresh(self) -> DriftSeries:
        """The same series with record caches of its own, for another thread."""
        copy = DriftSeries.__new__(DriftSeries)
        copy.georef = self.georef
        copy.fields = [dataclasses.replace(f, cache={}) for f in self.fields]
        return copy

    def span(self) -> tuple[int, int]:
        """The times (ns) that every field covers."""
        if not self.fields:
            return np.iinfo(np.int64).min, np.iinfo(np.int64).max
        return max(int(f.times[0]) for f in self.fields), min(int(f.times[-1]) for f in self.fields)

    def check_covers(self, start: int, end: int) -> None:
        """Raises ForcingError unless every field covers ``start`` to ``end`` (ns)."""
        for f in self.fields:
            if start < f.times[0]:
                short = (f.times[0] - start) / NS_PER_SECOND / 3600
                raise ForcingError(
                    f"the {f.name} start {short:g} hours after the run does "
                    f"({np.datetime64(int(f.times[0]), 'ns')})"
                )
            if end > f.times[-1]:
                short = (end - f.times[-1]) / NS_PER_SECOND / 3600
                raise ForcingError(
                    f"the {f.name} end {short:g} hours before the run does "
                    f"({np.datetime64(int(f.times[-1]), 'ns')})"
                )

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
    sim: ForcedSimulator,
    series: DriftSeries,
    start: np.datetime64,
    step_seconds: float,
    steps: int,
    after_step: Callable[[int], None] | None = None,
) -> None:
    """Steps ``sim`` ``steps`` times from ``start``, each step under the drift at its start time.

    ``after_step(done)`` is called after every step. Raises ForcingError, before any step, when
    the forcing does not cover the run.
    """
    step_ns = round(step_seconds * NS_PER_SECOND)
    first = int(np.asarray(start, dtype="datetime64[ns]").astype(np.int64))
    last = first + step_ns * steps
    series.check_covers(first, last)
    breaks = series.breaks(first, last)
    current = -1
    for done in range(steps):
        time = first + done * step_ns
        index = int(np.searchsorted(breaks, time, side="right")) - 1
        index = min(index, breaks.size - 2)
        if index != current:
            earlier = series.at(int(breaks[index]))
            later = series.at(int(breaks[index + 1]))
            sim.set_records(earlier[0], earlier[1], later[0], later[1])
            current = index
        span = breaks[index + 1] - breaks[index]
        sim.interpolate(float((time - breaks[index]) / span))
        sim.step()
        if after_step is not None:
            after_step(done + 1)
