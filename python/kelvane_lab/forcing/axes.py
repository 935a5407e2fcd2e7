"""Time and longitude conventions shared by the forcing's readers and its sample files."""

from datetime import datetime

import numpy as np

__all__ = ["as_time", "wrap_longitude"]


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
