"""The sea state of a forced run on the map's cells: the significant wave height, the sea-water
temperature and salinity, and the 10 m wind speed, at any time the forcing covers.

Each field read from files is interpolated in space onto the map's cell centres by the
currents' and winds' regridders (``kelvane_lab.forcing.grid.regridder``), and linear in time
between the two records around a time. A cell where the file has only land around it takes the
value of the nearest water point (a temperature of zero would be no temperature). A record is
regridded when first needed and kept, up to ``keep`` records of each field (then the earliest
kept is dropped); the fields are safe to share between threads (the members of an ensemble
share them) and a copy sent to another process starts with nothing kept.

- ``wave_height.at(t)``: m, from the wave files (``open_scalar(..., "wave_height")``);
  None without them.
- ``water_temperature.at(t)``: K, and ``salinity.at(t)``: PSU, from the currents files when
  they carry them, else the same value on every cell at all times (the run's settings).
- ``wind_speed.at(t)``: m/s, the magnitude of the 10 m wind of the winds files, its east and
  north components regridded and interpolated in time as the drift's are (the speed of the
  wind that drives the drift, at that time); None without winds.
- ``water_density(t)``: kg/m³ from the temperature and salinity at ``t``
  (``kelvane_lab.forcing.seawater.water_density``).

Times are int nanoseconds since the epoch, as the drift's.
"""

from __future__ import annotations

import threading
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.forcing.coverage import check_window
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.grid import Regridder, regridder
from kelvane_lab.forcing.seawater import KELVIN, water_density
from kelvane_lab.maps.georef import Georef

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["KEEP", "ConstantField", "ScalarField", "ScalarsOnMap", "WindSpeed"]

#: Regridded records kept of each field by default.
KEEP = 4


class _Kept:
    """Regridded records by key, up to ``keep`` of them, safe to share between threads; a copy
    sent to another process keeps none."""

    def __init__(self, keep: int) -> None:
        self.keep = keep
        self._kept: dict[object, tuple[np.ndarray, ...]] = {}
        self._lock = threading.Lock()

    def get(self, key: object) -> tuple[np.ndarray, ...] | None:
        with self._lock:
            return self._kept.get(key)

    def put(self, key: object, arrays: tuple[np.ndarray, ...]) -> tuple[np.ndarray, ...]:
        for array in arrays:
            array.flags.writeable = False
        with self._lock:
            if key not in self._kept:
                if len(self._kept) >= self.keep:
                    self._kept.pop(next(iter(self._kept)))
                self._kept[key] = arrays
            return self._kept[key]

    def __getstate__(self) -> dict[str, object]:
        return {"keep": self.keep}

    def __setstate__(self, state: dict[str, object]) -> None:
        self.keep = int(state["keep"])  # type: ignore[call-overload]
        self._kept = {}
        self._lock = threading.Lock()


def _times_ns(ds: xr.Dataset) -> np.ndarray:
    return np.asarray(ds["time"].values.astype("datetime64[ns]").astype(np.int64))


def _regridder(ds: xr.Dataset, georef: Georef, name: str) -> Regridder:
    try:
        return regridder(ds["lat"].values, ds["lon"].values, georef, land="nearest")
    except ValueError as error:
        raise ForcingError(f"{ds.attrs.get('source_files') or name}: {error}") from None


def _bracket(times: np.ndarray, time: int, name: str) -> tuple[int, int, float]:
    """The records (lower, upper) around ``time`` and the upper's weight; raises ForcingError,
    as ``coverage.check_window`` words it, when the records do not cover ``time``."""
    if not times[0] <= time <= times[-1]:
        moment = np.datetime64(int(time), "ns")
        check_window(times.astype("datetime64[ns]"), moment, moment, name)
    upper = int(np.searchsorted(times, time, side="left"))
    if times[upper] == time:
        return upper, upper, 0.0
    lower = upper - 1
    return lower, upper, float((time - times[lower]) / (times[upper] - times[lower]))


class ScalarField:
    """A scalar field of files (a normal form of ``open_scalar``) on the map's cells."""

    def __init__(self, ds: xr.Dataset, georef: Georef, *, keep: int = KEEP) -> None:
        self.name = str(ds.attrs.get("kind", "value"))
        self.unit = str(ds["value"].attrs.get("units", ""))
        self.source = str(ds.attrs.get("source_files") or self.name)
        self.times = _times_ns(ds)
        self.values = ds["value"].transpose("time", ...).values  # (time, lat, lon) or (time, y, x)
        self.regridder = _regridder(ds, georef, self.name)
        self.shape = (georef.rows, georef.cols)
        self._kept = _Kept(keep)

    def record(self, index: int) -> np.ndarray:
        """Record ``index`` on the map's cells, (rows, cols) float64, read-only."""
        kept = self._kept.get(index)
        if kept is not None:
            return kept[0]
        # Regridded outside the lock: two threads may both do it, with the same result.
        field = np.asarray(self.regridder.apply(self.values[index]), dtype=np.float64)
        return self._kept.put(index, (field,))[0]

    def at(self, time: int) -> np.ndarray:
        """The field on the map's cells at ``time`` (ns since the epoch), linear in time between
        the two records around it. Raises ForcingError when the records do not cover it."""
        lower, upper, weight = _bracket(self.times, time, self.source)
        if lower == upper:
            return self.record(lower)
        low, high = self.record(lower), self.record(upper)
        result: np.ndarray = low + weight * (high - low)
        return result

    def at_cells(self, time: int, cells: np.ndarray) -> np.ndarray:
        """``at(time)`` at the flat (row-major) indices ``cells`` only: the same values,
        without the work on the rest of the map."""
        lower, upper, weight = _bracket(self.times, time, self.source)
        low: np.ndarray = self.record(lower).ravel()[cells]
        if lower == upper:
            return low
        high = self.record(upper).ravel()[cells]
        result: np.ndarray = low + weight * (high - low)
        return result


class ConstantField:
    """A field with one value on every cell at all times: a setting's value, where no file
    gives the field."""

    def __init__(self, name: str, unit: str, value: float, georef: Georef) -> None:
        self.name = name
        self.unit = unit
        self.value = float(value)
        self.shape = (georef.rows, georef.cols)

    def at(self, time: int) -> np.ndarray:
        """``value`` on every cell, (rows, cols) float64."""
        return np.full(self.shape, self.value)

    def at_cells(self, time: int, cells: np.ndarray) -> np.ndarray:
        """``value`` at the flat indices ``cells``."""
        return np.full(np.shape(cells), self.value)


class WindSpeed:
    """The 10 m wind speed of the winds (their normal form) on the map's cells."""

    def __init__(self, winds: xr.Dataset, georef: Georef, *, keep: int = KEEP) -> None:
        self.source = str(winds.attrs.get("source_files") or "winds")
        self.times = _times_ns(winds)
        self.east, self.north = (_by_member(winds[name]) for name in ("eastward", "northward"))
        self.regridder = _regridder(winds, georef, "winds")
        self._kept = _Kept(keep)

    @property
    def members(self) -> int:
        return int(self.east.shape[0])

    def record(self, index: int, member: int = 0) -> tuple[np.ndarray, np.ndarray]:
        """The east and north wind (m/s) of record ``index`` of forecast member ``member`` on
        the map's cells."""
        key = (member, index)
        kept = self._kept.get(key)
        if kept is not None:
            return kept[0], kept[1]
        east = np.asarray(self.regridder.apply(self.east[member, index]), dtype=np.float64)
        north = np.asarray(self.regridder.apply(self.north[member, index]), dtype=np.float64)
        east, north = self._kept.put(key, (east, north))
        return east, north

    def at(self, time: int, member: int = 0) -> np.ndarray:
        """The wind speed (m/s) on the map's cells at ``time`` (ns since the epoch): the
        magnitude of the wind interpolated linearly in time between the two records around
        it. Raises ForcingError when the records do not cover it, or for a forecast member the
        winds do not have."""
        if not 0 <= member < self.members:
            raise ForcingError(f"the winds have {self.members} forecast members: no {member}")
        lower, upper, weight = _bracket(self.times, time, self.source)
        east, north = self.record(lower, member)
        if lower != upper:
            east_1, north_1 = self.record(upper, member)
            east = east + weight * (east_1 - east)
            north = north + weight * (north_1 - north)
        speed: np.ndarray = np.hypot(east, north)
        return speed

    def at_cells(self, time: int, cells: np.ndarray, member: int = 0) -> np.ndarray:
        """``at(time, member)`` at the flat (row-major) indices ``cells`` only: the same
        values, without the work on the rest of the map."""
        if not 0 <= member < self.members:
            raise ForcingError(f"the winds have {self.members} forecast members: no {member}")
        lower, upper, weight = _bracket(self.times, time, self.source)
        east, north = (v.ravel()[cells] for v in self.record(lower, member))
        if lower != upper:
            east_1, north_1 = (v.ravel()[cells] for v in self.record(upper, member))
            east = east + weight * (east_1 - east)
            north = north + weight * (north_1 - north)
        speed: np.ndarray = np.hypot(east, north)
        return speed


def _by_member(velocity: xr.DataArray) -> np.ndarray:
    """A velocity of the normal form as (member, time, ...), one member without a member
    dimension."""
    if "member" in velocity.dims:
        return velocity.transpose("member", "time", ...).values
    return velocity.transpose("time", ...).values[np.newaxis]


class ScalarsOnMap:
    """The sea state of a run on the map's cells: ``wave_height`` (m; None without wave
    files), ``water_temperature`` (K) and ``salinity`` (PSU), from files where given, else
    ``temperature_c`` (°C) and ``salinity_psu`` everywhere, and ``wind_speed`` (m/s; None
    without winds). Each has ``at(time)``, time in ns since the epoch, giving a (rows, cols)
    float64 array. Raises ForcingError when a field's grid does not cover the map."""

    def __init__(
        self,
        georef: Georef,
        *,
        temperature_c: float,
        salinity_psu: float,
        waves: xr.Dataset | None = None,
        water_temperature: xr.Dataset | None = None,
        salinity: xr.Dataset | None = None,
        winds: xr.Dataset | None = None,
        keep: int = KEEP,
    ) -> None:
        self.georef = georef
        self.wave_height = None if waves is None else ScalarField(waves, georef, keep=keep)
        self.water_temperature: ScalarField | ConstantField = (
            ScalarField(water_temperature, georef, keep=keep)
            if water_temperature is not None
            else ConstantField("water_temperature", "K", temperature_c + KELVIN, georef)
        )
        self.salinity: ScalarField | ConstantField = (
            ScalarField(salinity, georef, keep=keep)
            if salinity is not None
            else ConstantField("salinity", "PSU", salinity_psu, georef)
        )
        self.wind_speed = None if winds is None else WindSpeed(winds, georef, keep=keep)

    def water_density(self, time: int) -> np.ndarray:
        """The sea water's density (kg/m³) on the map's cells at ``time`` (ns)."""
        return water_density(self.water_temperature.at(time), self.salinity.at(time))

    def water_density_at_cells(self, time: int, cells: np.ndarray) -> np.ndarray:
        """``water_density(time)`` at the flat (row-major) indices ``cells`` only."""
        return water_density(
            self.water_temperature.at_cells(time, cells), self.salinity.at_cells(time, cells)
        )
