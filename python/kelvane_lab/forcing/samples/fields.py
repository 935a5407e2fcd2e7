"""The analytic fields the sample files hold, and the grids and times they are written on."""

import math
import os
from collections.abc import Callable

import numpy as np

from kelvane_lab.forcing.axes import as_time

__all__ = [
    "HOUR_NS",
    "Box",
    "Field",
    "ScalarField",
    "StrPath",
    "grid_axis",
    "latitude_shear",
    "linear_scalar",
    "time_values",
    "uniform",
]

StrPath = str | os.PathLike[str]
# (south, north, west, east) in degrees; west and east in either longitude convention.
Box = tuple[float, float, float, float]
# (hours since the first record, latitude, longitude in -180..180) -> (eastward, northward) m/s,
# on broadcast arrays of one record's grid.
Field = Callable[[np.ndarray, np.ndarray, np.ndarray], tuple[np.ndarray, np.ndarray]]
# (hours since the first record, latitude, longitude in -180..180) -> one value per point, in
# the unit the file writes.
ScalarField = Callable[[np.ndarray, np.ndarray, np.ndarray], np.ndarray]

HOUR_NS = np.timedelta64(3_600_000_000_000, "ns")


def uniform(east: float = 0.2, north: float = -0.1) -> Field:
    """The same (east, north) m/s everywhere and at all times."""

    def evaluate(
        hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
    ) -> tuple[np.ndarray, np.ndarray]:
        shape = np.broadcast(hours, lat, lon).shape
        return np.full(shape, float(east)), np.full(shape, float(north))

    return evaluate


def latitude_shear(
    east_at: float = 0.1, per_degree: float = 0.05, reference_lat: float = 0.0, north: float = 0.0
) -> Field:
    """Eastward speed linear in latitude: ``east_at + per_degree * (lat - reference_lat)``."""

    def evaluate(
        hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
    ) -> tuple[np.ndarray, np.ndarray]:
        shape = np.broadcast(hours, lat, lon).shape
        east = east_at + per_degree * (np.broadcast_to(lat, shape) - reference_lat)
        return np.asarray(east, dtype=np.float64), np.full(shape, float(north))

    return evaluate


def linear_scalar(
    base: float, per_hour: float = 0.0, per_degree_lat: float = 0.0, per_degree_lon: float = 0.0
) -> ScalarField:
    """``base + per_hour * hours + per_degree_lat * lat + per_degree_lon * lon``: linear in
    time and space, so that what a reader interpolates is known exactly."""

    def evaluate(hours: np.ndarray, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        value = base + per_hour * hours + per_degree_lat * lat + per_degree_lon * lon
        return np.asarray(np.broadcast_to(value, np.broadcast(hours, lat, lon).shape), float)

    return evaluate


def grid_axis(low: float, high: float, step: float) -> np.ndarray:
    """Multiples of ``step`` from the last at or below ``low`` to the first at or above
    ``high``: grid points spanning the whole interval, as a global product's would."""
    if not step > 0:
        raise ValueError(f"grid step must be positive, got {step}")
    if high < low:
        raise ValueError(f"empty interval {low}..{high}")
    first = math.floor(low / step + 1e-9)
    last = math.ceil(high / step - 1e-9)
    return np.round(np.arange(first, last + 1) * step, 10)


def time_values(start: str | np.datetime64, records: int, units: str) -> np.ndarray:
    """The offsets in ``units`` (``days|hours|seconds since ...``) of ``records`` hourly
    records from ``start``."""
    if records < 1:
        raise ValueError(f"records must be at least 1, got {records}")
    first = as_time(start)
    since = units.split(" since ", 1)
    epoch = as_time(since[1].strip().replace(" ", "T"))
    per = {
        "days": 24 * HOUR_NS,
        "hours": HOUR_NS,
        "seconds": np.timedelta64(1_000_000_000, "ns"),
    }[since[0].strip()]
    offsets = (first - epoch) / per + np.arange(records) * (HOUR_NS / per)
    return np.asarray(offsets, dtype=np.float64)
