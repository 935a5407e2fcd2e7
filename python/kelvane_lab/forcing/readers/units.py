"""Units: a velocity's factor to m/s, a grid angle in radians, and which units mark latitude and
longitude, as the files write them."""

from collections.abc import Hashable
from typing import Any

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.validation import shown

__all__ = [
    "KNOT",
    "LAT_UNITS",
    "LON_UNITS",
    "UNIT_FACTORS",
    "radians",
    "units_of",
    "velocity_factor",
]

# Compared with the units lowercased and without spaces or underscores.
LAT_UNITS = ("degreesnorth", "degreenorth", "degreen", "degreesn")
LON_UNITS = ("degreeseast", "degreeeast", "degreee", "degreese")
RADIANS = ("", "radians", "radian", "rad")
DEGREES = ("degrees", "degree", "deg", "degs")

KNOT = 1852.0 / 3600.0
# Compared with the units lowercased, underscores as spaces.
UNIT_FACTORS = {
    **dict.fromkeys(
        (
            "m/s",
            "m s-1",
            "m s**-1",
            "m s^-1",
            "m.s-1",
            "m/sec",
            "ms-1",
            "meter second-1",
            "meters second-1",
            "metre second-1",
            "metres second-1",
            "meter/second",
            "meters/second",
            "metre/second",
            "metres/second",
            "meters per second",
            "metres per second",
        ),
        1.0,
    ),
    **dict.fromkeys(("cm/s", "cm s-1", "cm s**-1", "cm s^-1", "cm.s-1", "cm/sec"), 0.01),
    **dict.fromkeys(("mm/s", "mm s-1"), 0.001),
    **dict.fromkeys(("knots", "knot", "kt", "kts", "kn"), KNOT),
}


def units_of(attrs: dict[Hashable, Any]) -> str:
    """A variable's units, lowercased, underscores as spaces ("" without any)."""
    return str(attrs.get("units", "")).strip().lower().replace("_", " ")


def velocity_factor(ds: xr.Dataset, label: str, east: str, north: str) -> float:
    """The factor that turns ``east`` and ``north`` into m/s; both must have the same units."""
    factor = 1.0
    for name in (east, north):
        units = units_of(ds[name].attrs)
        if not units:
            raise ForcingError(f"{label}: {name} has no units attribute")
        if units not in UNIT_FACTORS:
            raise ForcingError(
                f"{label}: {name} has unknown velocity units {shown(ds[name].attrs['units'])}"
            )
        if name == east:
            factor = UNIT_FACTORS[units]
        elif UNIT_FACTORS[units] != factor:
            raise ForcingError(f"{label}: {east} and {north} have different units")
    return factor


def radians(angle: np.ndarray, var: xr.DataArray, label: str) -> np.ndarray:
    """A grid angle in radians: as stored when its units are radians (or missing, as in older
    ROMS files), converted when they are degrees (the CF standard name's canonical units)."""
    units = units_of(var.attrs).replace(" ", "")
    if units in RADIANS:
        return angle
    if units in DEGREES:
        converted: np.ndarray = np.radians(angle)
        return converted
    raise ForcingError(f"{label}: the grid angle {var.name} has unknown units {units!r}")
