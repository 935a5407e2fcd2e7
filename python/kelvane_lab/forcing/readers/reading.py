"""Reading: a source's velocities over the chosen part of its grid and records, in m/s, float64,
true east and north (rotated by the grid's angle when grid-relative), checked as ``validation``
says (values outside the valid range missing; infinite or impossible values refused)."""

import numpy as np

from kelvane_lab.forcing.readers.discovery import Described
from kelvane_lab.forcing.readers.rotation import to_east_north
from kelvane_lab.forcing.readers.subsetting import Space, read_block
from kelvane_lab.forcing.readers.units import radians
from kelvane_lab.forcing.readers.validation import checked_angle, checked_values, read_errors

__all__ = ["read"]


def read(src: Described, space: Space, records: slice) -> tuple[np.ndarray, np.ndarray]:
    """Eastward and northward m/s, float64, (records, y, x) in the normal form's order."""
    components = []
    for name in (src.east, src.north):
        var = src.ds[name].isel(src.fixed).transpose(src.time_dim, src.y_dim, src.x_dim)
        with read_errors(src.label, f"the data of {name}"):
            block = read_block(var, src, space, records)
        block = block * src.factor if src.factor != 1.0 else block
        at = (int(records.start or 0), src.times, space.lat, space.lon)
        components.append(checked_values(block, src.ds[name], src.label, src.kind, src.factor, *at))
    east, north = components
    if src.angle is None:
        return east, north
    angle = src.ds[src.angle]
    extra = {d: 0 for d in angle.dims if d not in (src.y_dim, src.x_dim)}
    # As one record, so that it is read as the velocities are.
    field = angle.isel(extra).transpose(src.y_dim, src.x_dim).expand_dims(src.time_dim)
    with read_errors(src.label, f"the grid angle {src.angle}"):
        grid = read_block(field, src, space, slice(0, 1))[0]
    grid = checked_angle(grid, angle, src.label)
    return to_east_north(east, north, radians(grid, angle, src.label))
