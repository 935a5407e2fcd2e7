"""Rotation: grid-relative velocities (CF ``sea_water_x_velocity``/``x_wind``...) found with the
grid's angle from east to the grid's x axis, and turned into true east and north."""

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.products import names

__all__ = ["ANGLE_STANDARD_NAME", "GRID_STANDARD_NAMES", "find_angle", "to_east_north"]

GRID_STANDARD_NAMES = {
    "currents": ("sea_water_x_velocity", "sea_water_y_velocity"),
    "winds": ("x_wind", "y_wind"),
}
ANGLE_STANDARD_NAME = "angle_of_rotation_from_east_to_x"


def find_angle(ds: xr.Dataset, label: str, east: str, north: str, kind: str) -> str | None:
    """The angle variable rotating ``east``/``north`` when their standard names make them
    grid-relative, else None. Raises ForcingError for grid-relative components without one."""
    standard = (ds[east].attrs.get("standard_name"), ds[north].attrs.get("standard_name"))
    if standard != GRID_STANDARD_NAMES[kind]:
        return None
    angle_names = names("angle_names")
    for name in ds.variables:
        if name in angle_names or ds[name].attrs.get("standard_name") == ANGLE_STANDARD_NAME:
            return str(name)
    raise ForcingError(
        f"{label}: {east}/{north} are grid-relative ({standard[0]}) but there is no 'angle' "
        "variable to rotate them to east/north"
    )


def to_east_north(x: np.ndarray, y: np.ndarray, angle: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Components along the grid's x and y axes as east and north, the grid's x axis ``angle``
    radians anticlockwise from east."""
    cos, sin = np.cos(angle), np.sin(angle)
    return x * cos - y * sin, x * sin + y * cos
