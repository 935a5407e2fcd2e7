"""Reading: a source's velocities over the chosen part of its grid and records, in m/s, float64,
true east and north (grid-relative components rotated by the angle ``rotation`` chose), checked
as ``validation`` says (values outside the valid range missing; infinite or impossible values
refused)."""

import numpy as np
import xarray as xr

from kelvane_lab.forcing.readers.discovery import Described
from kelvane_lab.forcing.readers.projection import x_axis_angle
from kelvane_lab.forcing.readers.rotation import grid_line_angle, to_east_north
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
    if src.rotation is None:
        return east, north
    return to_east_north(east, north, _angle(src, space))


def _angle(src: Described, space: Space) -> np.ndarray:
    """Radians from east to the grid's x axis at each point of ``space``, ``(y, x)``."""
    rotation = src.rotation
    assert rotation is not None
    if rotation.source == "grid_mapping":
        assert rotation.mapping is not None
        lat, lon = space.lat, space.lon
        if lat.ndim == 1:
            lat, lon = np.meshgrid(lat, lon, indexing="ij")
        return x_axis_angle(rotation.mapping, lat, lon)
    if rotation.source == "angle":
        assert rotation.angle is not None
        angle = src.ds[rotation.angle]
        extra = {d: 0 for d in angle.dims if d not in (src.y_dim, src.x_dim)}
        field = angle.isel(extra).transpose(src.y_dim, src.x_dim)
    else:
        # The grid lines' direction over the whole grid, so that the edges of the part read
        # take their central differences as anywhere else.
        lat_2d, lon_2d = (
            np.asarray(src.ds[name].transpose(src.y_dim, src.x_dim).values, dtype=np.float64)
            for name in (rotation.lat, rotation.lon)
            if name is not None
        )
        field = xr.DataArray(
            grid_line_angle(lat_2d, lon_2d, rotation.reversed_x), dims=(src.y_dim, src.x_dim)
        )
    # As one record, so that it is read as the velocities are.
    with read_errors(src.label, f"the grid angle of {rotation.by()}"):
        grid: np.ndarray = read_block(field.expand_dims(src.time_dim), src, space, slice(0, 1))[0]
    if rotation.source != "angle":
        return grid
    return checked_angle(radians(grid, field, src.label), field, src.label)
