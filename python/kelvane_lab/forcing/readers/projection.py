"""Projection: a velocity's CF grid mapping read through pyproj, the grid placed by its projection
coordinates, and the direction of the projection's x axis at each point.

A velocity's ``grid_mapping`` attribute names the variable whose attributes describe its grid's
coordinate reference system: the CF grid-mapping parameters (``grid_mapping_name``,
``standard_parallel``, ``straight_vertical_longitude_from_pole``, ``earth_radius``...), or a
``crs_wkt`` with them, or GDAL's ``spatial_ref``. With it and 1-D projection coordinates along the
velocity's grid dims (``standard_name`` ``projection_x_coordinate``/``projection_y_coordinate``,
in m or km), the grid is placed by the projection: every point's latitude and longitude are
those the projection gives its coordinates, whatever 2-D latitude and longitude the file also
holds (products store them in single precision, or from another datum, kilometres off). Where the
file's own latitude and longitude put a point more than ``DISAGREEMENT_CELLS`` grid cell from
where the projection does (the true distance on the CRS's ellipsoid, over the distance to the
point's nearer neighbour), a ``ForcingWarning`` says so in one line; more than
``REFUSAL_CELLS`` cells, and the file is refused (a ``ForcingError``): a projection or
coordinates that far off (kilometres labelled metres, a parameter gone wrong) cannot be right.
"""

import functools
import warnings
from collections.abc import Hashable, Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError, ForcingWarning
from kelvane_lab.forcing.readers.units import units_of

__all__ = [
    "DISAGREEMENT_CELLS",
    "PROJECTION_STANDARD_NAMES",
    "REFUSAL_CELLS",
    "GridMapping",
    "Placement",
    "crs_of",
    "grid_mapping_of",
    "placement",
    "x_axis_angle",
]

#: Grid cells by which a file's own latitude and longitude may stray from where its projection
#: puts the points before a warning says so.
DISAGREEMENT_CELLS = 1.0
#: Grid cells beyond which the file's own latitude and longitude and its projection disagree
#: too far for either to be taken.
REFUSAL_CELLS = 100.0
PROJECTION_STANDARD_NAMES = ("projection_x_coordinate", "projection_y_coordinate")
# Metres per unit of projection coordinates, compared with the units lowercased.
LENGTH_UNITS = {
    **dict.fromkeys(("m", "meter", "meters", "metre", "metres"), 1.0),
    **dict.fromkeys(("km", "kilometer", "kilometers", "kilometre", "kilometres"), 1000.0),
}
# The step of the finite difference along the x axis: a metre, or 1e-5 degrees of a rotated
# latitude-longitude grid.
STEP_METRES = 1.0
STEP_DEGREES = 1e-5


@dataclass(frozen=True)
class GridMapping:
    """A velocity's grid mapping: its variable, the projection's name (``grid_mapping_name``, or
    the CRS's own name), and the CRS (None when pyproj cannot read it, ``problem`` saying why)."""

    variable: str
    name: str
    crs: Any
    problem: str | None = None

    @property
    def projected(self) -> bool:
        """Whether the grid's axes may differ from east and north: anything but plain latitude and
        longitude (a projection, a rotated pole), or a mapping that could not be read."""
        if self.crs is None:
            return self.name != "latitude_longitude"
        return not (self.crs.is_geographic and not self.crs.is_derived)

    def describe(self) -> str:
        return f"{self.variable} ({self.name})" if self.name != self.variable else self.variable


def _mapping_name(attribute: str) -> str:
    """The grid-mapping variable of a ``grid_mapping`` attribute: its one name, or the first of
    CF's extended form ``"crs: x y"``."""
    return attribute.split(":")[0].split()[0] if attribute.strip() else ""


def grid_mapping_of(ds: xr.Dataset, label: str, variable: str) -> GridMapping | None:
    """The grid mapping ``variable`` names, or None when it names none."""
    attribute = str(
        ds[variable].attrs.get("grid_mapping", "") or ds[variable].encoding.get("grid_mapping", "")
    )
    name = _mapping_name(attribute)
    if not name:
        return None
    if name not in ds.variables:
        return GridMapping(name, name, None, f"{variable}'s grid_mapping {name} is not in the file")
    attrs: dict[Hashable, Any] = dict(ds[name].attrs)
    mapping_name = str(attrs.get("grid_mapping_name", ""))
    from pyproj import CRS
    from pyproj.exceptions import CRSError

    crs = None
    error = ""
    try:
        if mapping_name or "crs_wkt" in attrs:
            crs = crs_of(attrs)
        elif "spatial_ref" in attrs:
            crs = CRS.from_user_input(str(attrs["spatial_ref"]))
        else:
            error = "it has no grid_mapping_name, crs_wkt or spatial_ref"
    except (CRSError, ValueError, TypeError, KeyError) as caught:
        error = str(caught).splitlines()[0] if str(caught) else type(caught).__name__
    if crs is None:
        problem = f"the grid mapping {name} cannot be read ({error})"
        return GridMapping(name, mapping_name or name, None, problem)
    if not mapping_name:
        # The CF name of a mapping given as WKT alone.
        try:
            mapping_name = str(crs.to_cf().get("grid_mapping_name", "") or crs.name)
        except (CRSError, ValueError, TypeError, KeyError):
            mapping_name = str(crs.name)
    return GridMapping(name, mapping_name, crs)


def _plain(value: Any) -> Any:
    """An attribute's value as pyproj's CF reader takes it, hashable: numbers, strings and
    tuples of them."""
    if isinstance(value, np.ndarray):
        return tuple(value.tolist()) if value.size > 1 else value.reshape(-1)[0].item()
    if isinstance(value, list | tuple):
        return tuple(_plain(v) for v in value)
    if isinstance(value, np.generic):
        return value.item()
    return value


def crs_of(attrs: Mapping[str, Any] | Mapping[Hashable, Any]) -> Any:
    """The pyproj CRS of CF grid-mapping attributes (``grid_mapping_name`` and its parameters,
    or ``crs_wkt``). Raises pyproj's CRSError (or ValueError) when they describe none."""
    return _crs_of(tuple(sorted((str(k), _plain(v)) for k, v in attrs.items())))


@functools.lru_cache(maxsize=32)
def _crs_of(attrs: tuple[tuple[str, Any], ...]) -> Any:
    # Cached: pyproj looks the datum up in its database, which takes a good part of a second.
    from pyproj import CRS

    return CRS.from_cf({k: list(v) if isinstance(v, tuple) else v for k, v in attrs})


@dataclass(frozen=True)
class Placement:
    """A grid placed by its projection: its dims, the projection coordinates' names and every
    point's latitude and longitude, ``(y, x)``."""

    y_dim: str
    x_dim: str
    x: str
    y: str
    lat: np.ndarray
    lon: np.ndarray
    mapping: GridMapping

    def describe(self) -> str:
        return f"projection {self.mapping.describe()} on {self.x}, {self.y}"


def _projection_coordinate(ds: xr.Dataset, dims: tuple[Hashable, ...], wanted: str) -> str | None:
    found = [
        str(name)
        for name in ds.variables
        if ds[name].ndim == 1
        and ds[name].dims[0] in dims
        and ds[name].attrs.get("standard_name") == wanted
    ]
    return found[0] if found else None


def _metres(ds: xr.Dataset, label: str, name: str) -> np.ndarray:
    units = units_of(ds[name].attrs).replace(" ", "")
    if units not in LENGTH_UNITS:
        raise ForcingError(
            f"{label}: the projection coordinate {name} has units {ds[name].attrs.get('units')!r}"
            "; m or km expected"
        )
    values: np.ndarray = np.asarray(ds[name].values, dtype=np.float64) * LENGTH_UNITS[units]
    return values


def _axis_metres(crs: Any) -> float:
    """Metres per unit of the CRS's first axis (1 for a projection in metres)."""
    return float(crs.axis_info[0].unit_conversion_factor)


def placement(
    ds: xr.Dataset,
    label: str,
    variable: str,
    mapping: GridMapping | None,
    own: tuple[str, str] | None,
) -> Placement | None:
    """The grid of ``variable`` placed by its projection, when ``mapping`` is readable and the
    file has 1-D projection coordinates along ``variable``'s dims; else None. ``own``: the
    file's own (latitude, longitude) variables on the same grid, compared with the placement.
    Raises ForcingError for projection coordinates in other units than m or km."""
    if mapping is None or mapping.crs is None or not mapping.crs.is_projected:
        return None
    dims = ds[variable].dims
    x_name = _projection_coordinate(ds, dims, PROJECTION_STANDARD_NAMES[0])
    y_name = _projection_coordinate(ds, dims, PROJECTION_STANDARD_NAMES[1])
    if x_name is None or y_name is None:
        return None
    from pyproj import Transformer

    per_unit = _axis_metres(mapping.crs)
    x = _metres(ds, label, x_name) / per_unit
    y = _metres(ds, label, y_name) / per_unit
    grid_x, grid_y = np.meshgrid(x, y)
    to_lonlat = Transformer.from_crs(mapping.crs, mapping.crs.geodetic_crs, always_xy=True)
    lon, lat = to_lonlat.transform(grid_x, grid_y)
    lat, lon = np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)
    y_dim, x_dim = str(ds[y_name].dims[0]), str(ds[x_name].dims[0])
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        raise ForcingError(
            f"{label}: the projection {mapping.describe()} places some of {x_name}, {y_name} "
            "nowhere on the Earth"
        )
    placed = Placement(y_dim, x_dim, x_name, y_name, lat, lon, mapping)
    if own is not None and set(ds[own[0]].dims) == set(ds[own[1]].dims) == {y_dim, x_dim}:
        _compare(ds, label, placed, own)
    return placed


def _compare(ds: xr.Dataset, label: str, placed: Placement, own: tuple[str, str]) -> None:
    """Warns when the file's own latitude and longitude put a point more than
    ``DISAGREEMENT_CELLS`` grid cells from where its projection does (true distances on the
    CRS's ellipsoid, a cell the distance to the point's nearer neighbour along x or y)."""
    lat_name, lon_name = own
    file_lat, file_lon = (
        ds[name].transpose(placed.y_dim, placed.x_dim).values.astype(np.float64)
        for name in (lat_name, lon_name)
    )
    if min(placed.lat.shape) < 2:
        return
    geod = placed.mapping.crs.get_geod()
    lat, lon = placed.lat, placed.lon
    _, _, apart = geod.inv(file_lon, file_lat, lon, lat)
    _, _, along_x = geod.inv(lon[:, :-1], lat[:, :-1], lon[:, 1:], lat[:, 1:])
    _, _, along_y = geod.inv(lon[:-1, :], lat[:-1, :], lon[1:, :], lat[1:, :])
    cell = np.full(lat.shape, np.inf)
    for part, rows, cols in (
        (along_x, slice(None), slice(None, -1)),
        (along_x, slice(None), slice(1, None)),
        (along_y, slice(None, -1), slice(None)),
        (along_y, slice(1, None), slice(None)),
    ):
        cell[rows, cols] = np.minimum(cell[rows, cols], part)
    with np.errstate(invalid="ignore"):
        ratio = np.asarray(apart) / cell
    if not np.isfinite(ratio).any():
        return
    worst = np.unravel_index(int(np.nanargmax(ratio)), ratio.shape)
    said = (
        f"{label}: its {lat_name}/{lon_name} put points up to "
        f"{float(np.asarray(apart)[worst]) / 1000:.3g} km ({float(ratio[worst]):.3g} cells) "
        f"from where {placed.describe()} does"
    )
    if ratio[worst] > REFUSAL_CELLS:
        raise ForcingError(
            f"{said}, more than {REFUSAL_CELLS:g} cells: the projection or its coordinates "
            f"{placed.x}, {placed.y} are wrong"
        )
    if ratio[worst] > DISAGREEMENT_CELLS:
        warnings.warn(f"{said}; the grid is placed by the projection", ForcingWarning, stacklevel=2)


def x_axis_angle(mapping: GridMapping, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
    """Radians anticlockwise from east to the projection's x axis at each point (``lat`` and
    ``lon`` degrees, of one shape): the azimuth on the CRS's ellipsoid in which the point moves
    as its x coordinate grows, by a central difference of a metre (1e-5 degrees on a rotated
    grid)."""
    from pyproj import Transformer

    crs = mapping.crs
    assert crs is not None
    step = STEP_DEGREES if crs.is_geographic else STEP_METRES / _axis_metres(crs)
    forward = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    x, y = forward.transform(lon, lat)
    lon_w, lat_w = forward.transform(x - step, y, direction="INVERSE")
    lon_e, lat_e = forward.transform(x + step, y, direction="INVERSE")
    # The azimuth (clockwise from north) on the CRS's own ellipsoid.
    azimuth, _, _ = crs.get_geod().inv(lon_w, lat_w, lon_e, lat_e)
    angle: np.ndarray = np.radians(90.0 - np.asarray(azimuth, dtype=np.float64))
    return angle
