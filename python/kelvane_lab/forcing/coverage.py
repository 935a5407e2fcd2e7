"""Whether a forcing covers a region and a time window: the one check of each.

Both look at coordinates of the readers' normal form (``kelvane_lab.forcing.readers.normal_form``):
latitudes and longitudes in degrees (1-D axes or 2-D fields; longitudes continuous over the
region, as ``unwrap_longitude`` makes them), times as datetime64[ns] increasing. The readers check
a file's grid against the box asked for and the joined records against the time window; the
regridding checks a forcing's grid against a map's outermost cell centres, and the drift its
records against a run's window, with the same checks and the same messages:

- space: ``the forcing does not cover the box's south side (the box's south edge 36.5 lies past
  the latitudes, which stop at 37, 0.5 degrees short)``;
- time: ``the records start at 2024-07-01T03:00:00Z, 3 h after the window's start
  2024-07-01T00:00:00Z`` (or ``end at ..., h before the window's end ...``); times that are not
  whole seconds are shown to the nanosecond, and gaps under a minute in seconds.

Each is prefixed with what the forcing is (the files' names, or ``currents``/``winds``).
"""

import numpy as np

from kelvane_lab.forcing.axes import wrap_longitude
from kelvane_lab.forcing.errors import ForcingError

__all__ = ["HOUR", "check_space", "check_window", "shown_time", "space_shortfall"]

# (south, north, west, east) in degrees, east > west, longitudes continuous between them.
Region = tuple[float, float, float, float]
HOUR = np.timedelta64(3_600_000_000_000, "ns")
_SECOND = np.timedelta64(1_000_000_000, "ns")


def shown_time(time: np.datetime64) -> str:
    """A time (datetime64, UTC) as ISO 8601: to the second, or to the nanosecond where it is not
    a whole second."""
    time = time.astype("datetime64[ns]")
    whole = time.astype("int64") % 1_000_000_000 == 0
    return f"{np.datetime_as_string(time, unit='s' if whole else 'ns')}Z"


def _gap(length: np.timedelta64) -> str:
    if length < 60 * _SECOND:
        return f"{length / _SECOND:g} s"
    return f"{length / HOUR:g} h"


def space_shortfall(
    lat: np.ndarray, lon: np.ndarray, region: Region, name: str, tolerance: float = 0.0
) -> str | None:
    """Why the points ``lat``/``lon`` do not reach every edge of ``region`` (called ``name`` in
    the message), by more than ``tolerance`` degrees; None when they do. Longitudes are compared
    as given (continuous over the region) and shown in -180..180."""
    south, north, west, east = region
    lat_low, lat_high = float(np.nanmin(lat)), float(np.nanmax(lat))
    lon_low, lon_high = float(np.nanmin(lon)), float(np.nanmax(lon))
    for side, edge, data_edge, short in (
        ("south", south, lat_low, lat_low - south),
        ("north", north, lat_high, north - lat_high),
        ("west", west, lon_low, lon_low - west),
        ("east", east, lon_high, east - lon_high),
    ):
        if short > tolerance:
            axis = "latitudes" if side in ("south", "north") else "longitudes"
            shown, data_shown = (
                (edge, data_edge)
                if axis == "latitudes"
                else (float(wrap_longitude(edge)), float(wrap_longitude(data_edge)))
            )
            return (
                f"the forcing does not cover the {name}'s {side} side (the {name}'s {side} edge "
                f"{shown:g} lies past the {axis}, which stop at {data_shown:g}, "
                f"{abs(edge - data_edge):.4g} degrees short)"
            )
    return None


def check_space(
    lat: np.ndarray, lon: np.ndarray, region: Region, label: str, name: str = "box"
) -> None:
    """Raises ForcingError, its message prefixed by ``label``, unless the points reach every
    edge of ``region``."""
    message = space_shortfall(lat, lon, region, name)
    if message is not None:
        raise ForcingError(f"{label}: {message}")


def check_window(
    times: np.ndarray, start: np.datetime64 | None, end: np.datetime64 | None, label: str
) -> None:
    """Raises ForcingError, its message prefixed by ``label``, unless the records at ``times``
    (datetime64[ns], increasing) reach from ``start`` to ``end`` (None: no bound)."""
    if start is not None and start < times[0]:
        raise ForcingError(
            f"{label}: the records start at {shown_time(times[0])}, {_gap(times[0] - start)} "
            f"after the window's start {shown_time(start)}"
        )
    if end is not None and end > times[-1]:
        raise ForcingError(
            f"{label}: the records end at {shown_time(times[-1])}, {_gap(end - times[-1])} "
            f"before the window's end {shown_time(end)}"
        )
