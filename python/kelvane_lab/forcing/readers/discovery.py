"""Discovery: which variables of an opened file are the velocities (by CF ``standard_name``
first, then by the products' usual names) and in which frame (``rotation``), which are its
latitude, longitude (or its projection's coordinates, ``projection``), time, depth and member
axes, and what each other dimension is fixed at; the result, a ``Described`` source, is what
the shared steps read from."""

from collections.abc import Hashable
from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.normal_form import EARTH_FRAME, EARTH_STANDARD_NAMES, LATLON_GRID
from kelvane_lab.forcing.readers.products import Opened, grid_names, names, usual_names
from kelvane_lab.forcing.readers.products.ensembles import MEMBER_STANDARD_NAME
from kelvane_lab.forcing.readers.projection import (
    GridMapping,
    Placement,
    grid_mapping_of,
    placement,
)
from kelvane_lab.forcing.readers.rotation import (
    GRID_STANDARD_NAMES,
    Rotation,
    choose_rotation,
    grid_relative_cue,
)
from kelvane_lab.forcing.readers.time_axis import TimeAxis
from kelvane_lab.forcing.readers.units import LAT_UNITS, LON_UNITS, units_of, velocity_factor
from kelvane_lab.forcing.readers.validation import (
    check_coordinates,
    check_depth_levels,
    check_velocity,
)

__all__ = [
    "Described",
    "describe",
    "find_variables",
    "is_member",
    "locate_grid",
    "locate_records",
]


@dataclass
class Described:
    """An opened source and where its velocities are."""

    label: str
    ds: xr.Dataset
    east: str
    north: str
    # How grid-relative components are turned east/north (None: east/north as read).
    rotation: Rotation | None
    factor: float
    time_dim: str
    lat: str
    lon: str
    y_dim: str
    x_dim: str
    fixed: dict[Hashable, int]
    times: TimeAxis
    owned: bool
    # The dimension of the forecast members, kept whole (None: the file has none).
    member_dim: str | None = None
    # The grid placed by its projection; None: by the file's latitude and longitude.
    placed: Placement | None = None
    # Currents or winds: what the values are checked against.
    kind: str = "currents"

    @property
    def curvilinear(self) -> bool:
        return self.placed is not None or self.ds[self.lat].ndim == 2

    def latitudes(self) -> np.ndarray:
        """Every point's latitude, float64: the projection's when the grid is placed by it."""
        if self.placed is not None:
            return self.placed.lat
        return np.asarray(self.ds[self.lat].values, dtype=np.float64)

    def longitudes(self) -> np.ndarray:
        """Every point's longitude, float64, as ``latitudes``."""
        if self.placed is not None:
            return self.placed.lon
        return np.asarray(self.ds[self.lon].values, dtype=np.float64)

    def variables(self) -> str:
        """The normal form's ``source_variables`` entry of this source."""
        rotated = f" rotated by {self.rotation.by()}" if self.rotation is not None else ""
        return f"{self.east}, {self.north}{rotated}"

    def frame(self) -> str:
        """The normal form's ``source_frames`` entry of this source."""
        return self.rotation.frame() if self.rotation is not None else EARTH_FRAME

    def grid(self) -> str:
        """The normal form's ``source_grids`` entry: what places the grid's points."""
        if self.placed is not None:
            return self.placed.describe()
        return f"{LATLON_GRID} {self.lat}, {self.lon}"


def find_variables(
    ds: xr.Dataset, label: str, kind: str, variables: tuple[str, str] | None
) -> tuple[str, str, str | None]:
    """The (east, north, cue) of ``ds``: the velocities, ``variables`` when given, else those of
    the earth-relative standard names, of the grid-relative ones, of the products' usual names
    or of their grid-relative names, in this order; ``cue`` says why they are grid-relative
    (``rotation.grid_relative_cue``; None: east and north). Raises ForcingError when there are
    none."""
    names = [str(name) for name in ds.data_vars]
    if variables is not None:
        missing = [name for name in variables if name not in ds.data_vars]
        if missing:
            raise ForcingError(
                f"{label}: no variable {', '.join(missing)}; variables: {', '.join(names)}"
            )
        east, north = variables
        return east, north, grid_relative_cue(ds, east, north, kind)

    def by_standard_name(wanted: str) -> str | None:
        found = [name for name in names if ds[name].attrs.get("standard_name") == wanted]
        return found[0] if found else None

    east_sn, north_sn = (by_standard_name(name) for name in EARTH_STANDARD_NAMES[kind])
    if east_sn is not None and north_sn is not None:
        return east_sn, north_sn, None
    for pair in GRID_STANDARD_NAMES[kind]:
        x_sn, y_sn = (by_standard_name(name) for name in pair)
        if x_sn is not None and y_sn is not None:
            return x_sn, y_sn, grid_relative_cue(ds, x_sn, y_sn, kind)
    for east, north in (*usual_names(kind), *grid_names(kind)):
        if east in ds.data_vars and north in ds.data_vars:
            return east, north, grid_relative_cue(ds, east, north, kind)
    described = ", ".join(
        f"{name} ({ds[name].attrs['standard_name']})" if "standard_name" in ds[name].attrs else name
        for name in names
    )
    raise ForcingError(
        f"{label}: no eastward/northward {kind} variables found among: {described or 'none'}; "
        "name them with variables=(east, north)"
    )


def _is_lat(name: Hashable, var: xr.DataArray) -> bool:
    units = units_of(var.attrs).replace(" ", "")
    return (
        var.attrs.get("standard_name") == "latitude"
        or units in LAT_UNITS
        or (str(name).lower() in names("lat_names") and units in ("", "degrees", "degree"))
    )


def _is_lon(name: Hashable, var: xr.DataArray) -> bool:
    units = units_of(var.attrs).replace(" ", "")
    return (
        var.attrs.get("standard_name") == "longitude"
        or units in LON_UNITS
        or (str(name).lower() in names("lon_names") and units in ("", "degrees", "degree"))
    )


def _is_depth(name: Hashable, ds: xr.Dataset) -> bool:
    if str(name).lower() in names("depth_names"):
        return True
    if name not in ds.variables:
        return False
    attrs = ds[name].attrs
    return (
        attrs.get("axis") == "Z"
        or attrs.get("standard_name") == "depth"
        or str(attrs.get("positive", "")).lower() in ("up", "down")
    )


def is_member(dim: Hashable, ds: xr.Dataset) -> bool:
    """Whether ``dim`` runs along the members of an ensemble forecast: by its name, or by the
    CF standard name of a coordinate along it."""
    if str(dim).lower() in names("member_names"):
        return True
    return any(
        ds[name].dims == (dim,) and ds[name].attrs.get("standard_name") == MEMBER_STANDARD_NAME
        for name in ds.variables
    )


def describe(
    opened: Opened, kind: str, variables: tuple[str, str] | None, depth: float | None
) -> Described:
    """Where the velocities of an opened source are. Raises ForcingError naming the source."""
    ds, label = opened.ds, opened.label
    east, north, cue = find_variables(ds, label, kind, variables)
    var = ds[east]
    check_velocity(ds, label, east)
    check_velocity(ds, label, north)
    if ds[north].dims != var.dims:
        raise ForcingError(f"{label}: {east} has dims {var.dims} but {north} has {ds[north].dims}")
    factor = velocity_factor(ds, label, east, north)
    mapping = grid_mapping_of(ds, label, east)
    lat, lon, own, placed, y_dim, x_dim = locate_grid(ds, label, east, mapping)
    rotation = choose_rotation(ds, label, east, north, kind, cue, mapping, own)
    time_dim, times, fixed, member_dim = locate_records(ds, label, east, y_dim, x_dim, depth)
    return Described(
        label=label,
        ds=ds,
        east=east,
        north=north,
        rotation=rotation,
        factor=factor,
        time_dim=time_dim,
        lat=lat,
        lon=lon,
        y_dim=y_dim,
        x_dim=x_dim,
        fixed=fixed,
        times=times,
        owned=opened.owned,
        member_dim=member_dim,
        placed=placed,
        kind=kind,
    )


def locate_grid(
    ds: xr.Dataset, label: str, name: str, mapping: GridMapping | None
) -> tuple[str, str, tuple[str, str] | None, Placement | None, str, str]:
    """Where variable ``name``'s grid is: its latitude and longitude variables, the 2-D pair
    of them when the grid is curvilinear (None else), its placement by the projection of grid
    mapping ``mapping`` (None: by its latitude and longitude) and its (y, x) dims. Raises
    ForcingError naming the source."""
    var = ds[name]
    # Latitude and longitude: coordinates (or variables) spanning the variable's dims.
    candidates = [n for n in ds.variables if set(ds[n].dims) <= set(var.dims) and ds[n].ndim]
    lats = [n for n in candidates if ds[n].ndim <= 2 and _is_lat(n, ds[n])]
    lons = [n for n in candidates if ds[n].ndim <= 2 and _is_lon(n, ds[n])]
    # A 1-D axis is preferred to a 2-D field of the same values.
    lats.sort(key=lambda n: ds[n].ndim)
    lons.sort(key=lambda n: ds[n].ndim)
    lat, lon = (str(lats[0]) if lats else ""), (str(lons[0]) if lons else "")
    own = (lat, lon) if lat and lon and ds[lat].ndim == ds[lon].ndim == 2 else None
    placed = placement(ds, label, name, mapping, own)
    if placed is not None:
        y_dim, x_dim = placed.y_dim, placed.x_dim
        if own is not None and set(ds[own[0]].dims) != {y_dim, x_dim}:
            own = None
    else:
        if not lats or not lons:
            missing = "latitude" if not lats else "longitude"
            raise ForcingError(f"{label}: no {missing} coordinate for {name} (dims {var.dims})")
        check_coordinates(ds, label, lat, lon)
        if ds[lat].ndim != ds[lon].ndim:
            raise ForcingError(f"{label}: latitude {lat} and longitude {lon} differ in rank")
        if ds[lat].ndim == 1:
            y_dim, x_dim = str(ds[lat].dims[0]), str(ds[lon].dims[0])
        else:
            if ds[lat].dims != ds[lon].dims:
                raise ForcingError(
                    f"{label}: 2-D latitude {lat} and longitude {lon} differ in dims"
                )
            y_dim, x_dim = (str(d) for d in ds[lat].dims)
    return lat, lon, own, placed, y_dim, x_dim


def locate_records(
    ds: xr.Dataset, label: str, name: str, y_dim: str, x_dim: str, depth: float | None
) -> tuple[str, TimeAxis, dict[Hashable, int], str | None]:
    """Variable ``name``'s time dim and times (checked), the level or index its other dims
    are fixed at (the level at ``depth``, by default the one nearest the surface) and its
    forecast member dim (None without one). Raises ForcingError naming the source."""
    var = ds[name]
    time_names = names("time_names")
    time_dims = [
        d
        for d in var.dims
        if d not in (y_dim, x_dim)
        and (
            str(d).lower() in time_names
            or (d in ds.variables and np.issubdtype(ds[d].dtype, np.datetime64))
        )
    ]
    if not time_dims:
        raise ForcingError(f"{label}: {name} has no time axis (dims {var.dims})")
    time_dim = str(time_dims[0])
    if time_dim not in ds.variables or not np.issubdtype(ds[time_dim].dtype, np.datetime64):
        raise ForcingError(f"{label}: time axis {time_dim} has no CF time units to decode")
    # Read piece by piece, never whole: a file of millions of records costs its window.
    times = TimeAxis(ds[time_dim])
    times.check(label, time_dim)

    fixed: dict[Hashable, int] = {}
    member_dim: str | None = None
    for dim in var.dims:
        if dim in (time_dim, y_dim, x_dim):
            continue
        if _is_depth(dim, ds) and dim in ds.variables:
            fixed[dim] = _level(ds, label, str(dim), depth)
        elif ds.sizes[dim] == 1:
            fixed[dim] = 0
        elif is_member(dim, ds):
            if member_dim is not None:
                raise ForcingError(
                    f"{label}: {name} has two forecast member dimensions, {member_dim} and {dim}"
                )
            member_dim = str(dim)
        else:
            raise ForcingError(
                f"{label}: {name} has a dimension {dim} of size {ds.sizes[dim]} that is neither "
                "time, latitude, longitude nor depth"
            )
    return time_dim, times, fixed, member_dim


def _level(ds: xr.Dataset, label: str, dim: str, depth: float | None) -> int:
    """The index of the level at ``depth`` metres (positive down) along the depth axis ``dim``,
    by default the level nearest the surface."""
    levels = check_depth_levels(label, dim, ds[dim])
    positive_up = str(ds[dim].attrs.get("positive", "")).lower() == "up" or (
        levels.size > 0 and float(np.nanmax(levels)) <= 0
    )
    wanted = 0.0 if depth is None else float(depth)
    target = -wanted if positive_up else wanted
    level = int(np.nanargmin(np.abs(levels - target)))
    if depth is not None and abs(levels[level] - target) > 1e-6 * max(1.0, abs(target)):
        raise ForcingError(
            f"{label}: no level at depth {depth} m on {dim} (levels {levels.tolist()})"
        )
    return level
