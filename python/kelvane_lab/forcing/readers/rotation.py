"""Rotation: which velocities are grid-relative (along the grid's x and y axes rather than east
and north), what turns them into true east and north, and the turning.

Velocities are grid-relative by their CF ``standard_name`` (``GRID_STANDARD_NAMES``:
``sea_water_x_velocity``, MET Norway's ``x_sea_water_velocity``, ``x_wind``,
``grid_eastward_wind``...), by a product's names for grid-relative pairs (``x_wind_10m``/
``y_wind_10m``: ``Product.grid_velocity_names``), or, for a pair whose names tell no frame
(``UNTOLD_NAMES``: ``u``/``v``) and whose standard names say nothing, by the grid's ``angle``
beside them (ROMS's). Such an untold pair on a projected grid (a ``grid_mapping`` other than
plain latitude and longitude) without an angle is refused: some products write east/north there,
others grid-relative components, and the file does not say which.

A grid-relative pair is turned by the angle from east to the grid's x axis at each point, taken
from the first of (``SOURCES``):

1. ``angle``: the grid's angle variable (ROMS's ``angle``, or any of ``standard_name``
   ``angle_of_rotation_from_east_to_x``), in radians or degrees by its units;
2. ``grid_mapping``: the velocity's CF grid mapping, read through pyproj, the direction of the
   projection's x axis at each point (``projection.x_axis_angle``);
3. ``grid lines``: the direction in which the file's 2-D latitude and longitude move along the
   grid's x dimension, on the WGS84 ellipsoid (turned by half a turn where the projection x
   coordinate decreases along it).

A grid-relative pair with none of them (a 1-D latitude/longitude grid whose file says nothing
more) is refused in one line naming what is missing: it is never taken as east/north.
"""

from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.normal_form import EARTH_STANDARD_NAMES
from kelvane_lab.forcing.readers.products import grid_names, names
from kelvane_lab.forcing.readers.projection import PROJECTION_STANDARD_NAMES, GridMapping

__all__ = [
    "ANGLE_STANDARD_NAME",
    "GRID_STANDARD_NAMES",
    "LATLON_AXES_STANDARD_NAMES",
    "SOURCES",
    "UNTOLD_NAMES",
    "Rotation",
    "choose_rotation",
    "find_angle",
    "grid_line_angle",
    "grid_relative_cue",
    "to_east_north",
]

#: By kind, the (x, y) standard-name pairs of grid-relative components (CF's and the spellings
#: products use).
GRID_STANDARD_NAMES = {
    "currents": (
        ("sea_water_x_velocity", "sea_water_y_velocity"),
        ("x_sea_water_velocity", "y_sea_water_velocity"),
        ("grid_eastward_sea_water_velocity", "grid_northward_sea_water_velocity"),
    ),
    "winds": (
        ("x_wind", "y_wind"),
        ("grid_eastward_wind", "grid_northward_wind"),
    ),
    "stokes": (
        ("sea_surface_wave_stokes_drift_x_velocity", "sea_surface_wave_stokes_drift_y_velocity"),
    ),
}
#: By kind, the grid-relative standard-name pairs that products write on grids of 1-D latitude
#: and longitude (Copernicus Marine's wave products: VSDX/VSDY), where the grid's x and y are
#: east and north: taken as read there, rotated by the grid's angle elsewhere.
LATLON_AXES_STANDARD_NAMES = {"stokes": GRID_STANDARD_NAMES["stokes"]}
#: The name pairs that tell no frame by themselves (found by the products' names).
UNTOLD_NAMES = (("u", "v"),)
ANGLE_STANDARD_NAME = "angle_of_rotation_from_east_to_x"
#: Where the angle of a grid-relative pair comes from, in the order tried.
SOURCES = ("angle", "grid_mapping", "grid lines")


@dataclass(frozen=True)
class Rotation:
    """How a grid-relative pair is turned east/north: its ``source`` (one of ``SOURCES``), why
    the pair is grid-relative (``cue``), and the angle variable, the grid mapping or the 2-D
    latitude and longitude used."""

    source: str
    cue: str
    angle: str | None = None
    mapping: GridMapping | None = None
    lat: str | None = None
    lon: str | None = None
    # Half a turn added to the grid lines' direction: x decreasing along the grid's x dim.
    reversed_x: bool = False

    def by(self) -> str:
        """What the pair is rotated by, as the normal form's ``source_variables`` says it."""
        if self.source == "angle":
            return str(self.angle)
        if self.source == "grid_mapping":
            assert self.mapping is not None
            return f"grid_mapping {self.mapping.describe()}"
        return f"the grid lines of {self.lat}, {self.lon}"

    def frame(self) -> str:
        """The normal form's ``source_frames`` entry."""
        return f"grid x/y ({self.cue}) rotated to east/north by {self.by()}"


def _standard(ds: xr.Dataset, east: str, north: str) -> tuple[str, str]:
    """The standard names of ``east`` and ``north`` ("" for none)."""
    return (
        str(ds[east].attrs.get("standard_name", "")),
        str(ds[north].attrs.get("standard_name", "")),
    )


def find_angle(ds: xr.Dataset) -> str | None:
    """The grid's angle variable: by the products' names or by its standard name."""
    angle_names = names("angle_names")
    for name in ds.variables:
        if name in angle_names or ds[name].attrs.get("standard_name") == ANGLE_STANDARD_NAME:
            return str(name)
    return None


def grid_relative_cue(ds: xr.Dataset, east: str, north: str, kind: str) -> str | None:
    """Why ``east``/``north`` are grid-relative (their standard name, their names, or the
    grid's angle beside an untold pair), or None when nothing says they are."""
    standard = _standard(ds, east, north)
    if standard == EARTH_STANDARD_NAMES[kind]:
        return None
    if standard in GRID_STANDARD_NAMES[kind]:
        return standard[0]
    if (east, north) in grid_names(kind):
        return f"named {east}"
    if (east, north) in UNTOLD_NAMES and not any(standard):
        angle = find_angle(ds)
        if angle is not None:
            return f"{east}/{north} beside {angle}"
    return None


def choose_rotation(
    ds: xr.Dataset,
    label: str,
    east: str,
    north: str,
    kind: str,
    cue: str | None,
    mapping: GridMapping | None,
    lat_lon: tuple[str, str] | None,
) -> Rotation | None:
    """The rotation of a pair that ``cue`` makes grid-relative (None: east/north as read), from
    the first of ``SOURCES`` the file has. ``mapping``: the velocity's grid mapping;
    ``lat_lon``: the file's 2-D latitude and longitude on the velocity's grid, if any. Raises
    ForcingError for a grid-relative pair with no rotation, and for an untold pair on a
    projected grid."""
    if cue is None:
        if (
            (east, north) in UNTOLD_NAMES
            and not any(_standard(ds, east, north))
            and mapping is not None
            and mapping.projected
        ):
            raise ForcingError(
                f"{label}: {east}/{north} on the {mapping.name} grid of {mapping.variable} have "
                f"no standard_name telling east/north ({'/'.join(EARTH_STANDARD_NAMES[kind])}) "
                f"from grid-relative ({'/'.join(GRID_STANDARD_NAMES[kind][0])}); give them one"
            )
        return None
    angle = find_angle(ds)
    if angle is not None:
        return Rotation("angle", cue, angle=angle)
    if (
        _standard(ds, east, north) in LATLON_AXES_STANDARD_NAMES.get(kind, ())
        and lat_lon is None
        and (mapping is None or not mapping.projected)
    ):
        # A grid of 1-D latitude and longitude: its x and y axes are east and north.
        return None
    if mapping is not None and mapping.crs is not None:
        return Rotation("grid_mapping", cue, mapping=mapping)
    if lat_lon is not None:
        return Rotation(
            "grid lines",
            cue,
            lat=lat_lon[0],
            lon=lat_lon[1],
            reversed_x=_x_decreasing(ds, east, str(ds[lat_lon[0]].dims[1])),
        )
    mapping_state = (
        "no grid_mapping" if mapping is None else f"no usable grid_mapping ({mapping.problem})"
    )
    raise ForcingError(
        f"{label}: {east}/{north} are grid-relative ({cue}) but there is no 'angle' variable, "
        f"{mapping_state} and no 2-D latitude/longitude to rotate them to east/north"
    )


def _x_decreasing(ds: xr.Dataset, variable: str, x_dim: str) -> bool:
    """Whether the file's projection x coordinate along ``x_dim`` decreases."""
    for name in ds.variables:
        var = ds[name]
        if (
            var.dims == (x_dim,)
            and var.attrs.get("standard_name") == PROJECTION_STANDARD_NAMES[0]
            and var.size > 1
        ):
            values = np.asarray(var.values, dtype=np.float64)
            return bool(values[-1] < values[0])
    return False


def grid_line_angle(lat: np.ndarray, lon: np.ndarray, reversed_x: bool) -> np.ndarray:
    """Radians anticlockwise from east to the direction in which 2-D ``lat``/``lon`` (degrees,
    ``(y, x)``) move along x: the azimuth on the WGS84 ellipsoid from each point's neighbour
    before it to its neighbour after it (the point itself at the grid's edges)."""
    from pyproj import Geod

    columns = lat.shape[1]
    if columns < 2:
        raise ValueError("the grid lines need at least two points along x")
    before = np.maximum(np.arange(columns) - 1, 0)
    after = np.minimum(np.arange(columns) + 1, columns - 1)
    azimuth, _, _ = Geod(ellps="WGS84").inv(
        lon[:, before], lat[:, before], lon[:, after], lat[:, after]
    )
    angle: np.ndarray = np.radians(90.0 - np.asarray(azimuth, dtype=np.float64))
    return angle + np.pi if reversed_x else angle


def to_east_north(x: np.ndarray, y: np.ndarray, angle: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Components along the grid's x and y axes as east and north, the grid's x axis ``angle``
    radians anticlockwise from east."""
    cos, sin = np.cos(angle), np.sin(angle)
    return x * cos - y * sin, x * sin + y * cos
