"""Time and longitude conventions shared by the forcing's readers and its sample files."""

from datetime import datetime

import numpy as np

__all__ = ["as_time", "unwrap_longitude", "wrap_longitude"]


def as_time(value: str | np.datetime64 | datetime) -> np.datetime64:
    """``value`` (ISO text, datetime64 or datetime) as a datetime64[ns]."""
    converted: np.datetime64 = np.asarray(value).astype("datetime64[ns]").reshape(-1)[0]
    return converted


def wrap_longitude(lon: np.ndarray | float, *, lon_360: bool = False) -> np.ndarray:
    """Longitudes in [-180, 180), or in [0, 360) with ``lon_360``."""
    values = np.asarray(lon, dtype=np.float64)
    if lon_360:
        return np.mod(values, 360.0)
    return np.mod(values + 180.0, 360.0) - 180.0


def unwrap_longitude(lon: np.ndarray | float, centre: float) -> np.ndarray:
    """Longitudes moved by whole turns into [centre - 180, centre + 180), continuous around
    ``centre``; those already there are left exactly as they are."""
    values = np.asarray(lon, dtype=np.float64)
    low = centre - 180.0
    turns = np.floor((values - low) / 360.0)
    moved: np.ndarray = np.where(turns != 0, values - 360.0 * turns, values)
    return moved
