"""Currents and winds read from ocean-model and weather NetCDF files, as they are.

``open_forcing`` finds the two horizontal velocity components, the axes and the units of a
product's files by their CF attributes and usual names, loads only the box and the time window a
run needs, and returns them in one normal form:

- dims ``(time, lat, lon)``: ``time`` datetime64[ns] increasing, ``lat`` ascending, ``lon`` in
  [-180, 180) ascending, both float64 degrees. On a curvilinear grid (2-D latitude and
  longitude in the file) the dims are ``(time, y, x)`` in the file's own order, with 2-D ``lat``
  and ``lon`` coordinates (longitude wrapped to [-180, 180)): nothing is regridded.
- data variables ``eastward`` and ``northward``: float64, m/s, true east and north (grid-relative
  components rotated by the grid's ``angle``), NaN on land and where the file holds its fill;
- attributes: ``kind``, ``source_files`` and ``source_variables`` (``"; "``-joined, one entry
  per file used, in time order), ``time_coverage_start``/``_end`` and
  ``geospatial_lat_min``/``_max``/``lon_min``/``_max`` of what was loaded.

Several files are joined along time. A file's own times must increase strictly; when a time is
in more than one file, the record is taken from the file whose first time is the latest (the
newest forecast run overrides the tail of the older), and files starting at the same time are
ordered as given, the later one winning.

An ensemble forecast's files carry their members along a dimension named ``member``,
``realization``, ``number``, ``ensemble`` or ``ens`` (or any whose coordinate has the CF
``standard_name`` ``realization``): the normal form then has a leading ``member`` dim, the
forecast members in the file's order, its coordinate the file's member values
(``_with_forecast_members``). A member dimension of length one is dropped like any other.

Every fault of the input is a ``ForcingError`` with a one-line message naming the file.
"""

import dataclasses
import os
from collections.abc import Hashable, Sequence
from dataclasses import dataclass
from datetime import datetime
from typing import Any, TypeGuard

import numpy as np
import xarray as xr

from kelvane_lab.forcing.axes import as_time, unwrap_longitude, wrap_longitude

StrPath = str | os.PathLike[str]
Source = StrPath | xr.Dataset
# (south, north, west, east) in degrees; west and east in either longitude convention.
Box = tuple[float, float, float, float]
TimeLike = str | np.datetime64 | datetime

KINDS = ("currents", "winds")

EARTH_STANDARD_NAMES = {
    "currents": ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
    "winds": ("eastward_wind", "northward_wind"),
}
GRID_STANDARD_NAMES = {
    "currents": ("sea_water_x_velocity", "sea_water_y_velocity"),
    "winds": ("x_wind", "y_wind"),
}
# Tried in this order when no standard_name matches.
USUAL_NAMES = {
    "currents": (
        ("uo", "vo"),
        ("water_u", "water_v"),
        ("uoces", "voces"),
        ("vozocrtx", "vomecrty"),
        ("u", "v"),
        ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
    ),
    "winds": (
        ("u10", "v10"),
        ("U10", "V10"),
        ("UGRD", "VGRD"),
        ("ugrd10m", "vgrd10m"),
        ("uas", "vas"),
        ("eastward_wind", "northward_wind"),
        ("u", "v"),
    ),
}
# A file with one of these names that holds no GRIB message is refused as such.
GRIB_SUFFIXES = (".grib", ".grb", ".grib1", ".grib2", ".grb2")
ANGLE_NAMES = ("angle",)
ANGLE_STANDARD_NAME = "angle_of_rotation_from_east_to_x"

LAT_NAMES = ("lat", "latitude", "nav_lat", "lat_rho", "xlat", "gphit")
LON_NAMES = ("lon", "longitude", "nav_lon", "lon_rho", "xlong", "glamt")
TIME_NAMES = ("time", "valid_time", "time_counter", "mt", "t", "ocean_time")
MEMBER_NAMES = ("member", "realization", "number", "ensemble", "ens")
MEMBER_STANDARD_NAME = "realization"
DEPTH_NAMES = ("depth", "deptht", "depthu", "depthv", "lev", "level", "z", "s_rho", "elevation")
# Compared with the units lowercased and without spaces or underscores.
LAT_UNITS = ("degreesnorth", "degreenorth", "degreen", "degreesn")
LON_UNITS = ("degreeseast", "degreeeast", "degreee", "degreese")

KNOT = 1852.0 / 3600.0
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


class ForcingError(ValueError):
    """A forcing file (or Dataset) that cannot give the currents or winds asked for."""


@dataclass
class _Source:
    label: str
    ds: xr.Dataset
    east: str
    north: str
    angle: str | None
    factor: float
    time_dim: str
    lat: str
    lon: str
    y_dim: str
    x_dim: str
    fixed: dict[Hashable, int]
    times: np.ndarray
    owned: bool
    # The dimension of the forecast members, kept whole (None: the file has none).
    member_dim: str | None = None

    @property
    def curvilinear(self) -> bool:
        return self.ds[self.lat].ndim == 2


def open_forcing(
    sources: Source | Sequence[Source],
    kind: str,
    *,
    variables: tuple[str, str] | None = None,
    box: Box | None = None,
    start: TimeLike | None = None,
    end: TimeLike | None = None,
    margin: int = 2,
    depth: float | None = None,
) -> xr.Dataset:
    """The currents or winds of ``sources`` over ``box`` from ``start`` to ``end``, loaded.

    ``sources``: a NetCDF file's path, an xarray Dataset, or a list of them joined along time.
    ``kind``: ``"currents"`` or ``"winds"``. ``variables``: the (eastward, northward) variable
    names, to skip the search. ``box``: (south, north, west, east) degrees, None for the whole
    grid; the grid must cover it, and ``margin`` grid cells beyond its edges are kept. ``start``
    and ``end``: the time window (None: the first or last record), which the records must cover;
    the records at or before ``start`` and at or after ``end`` are kept, so that a run can
    interpolate at both ends. ``depth``: the level (metres, positive down) taken from a file
    with a depth axis; by default the level nearest the surface.

    Returns the normal form described in the module's docstring. Raises ForcingError.
    """
    if kind not in KINDS:
        raise ForcingError(f"kind must be one of {', '.join(KINDS)}, got {kind!r}")
    if margin < 0:
        raise ForcingError(f"margin must be a number of grid cells >= 0, got {margin}")
    if isinstance(sources, str | os.PathLike | xr.Dataset):
        sources = [sources]
    if not sources:
        raise ForcingError("no forcing sources given")
    window_start = _as_time(start, "start")
    window_end = _as_time(end, "end")
    if window_start is not None and window_end is not None and window_end < window_start:
        raise ForcingError(f"time window ends ({window_end}) before it starts ({window_start})")
    if box is not None:
        box = _check_box(box)

    opened: list[_Source] = []
    try:
        for index, source in enumerate(sources):
            opened.append(_describe(source, index, kind, variables, depth))
        return _with_forecast_members(opened, kind, box, window_start, window_end, margin)
    finally:
        for entry in opened:
            if entry.owned:
                entry.ds.close()


def _as_time(value: TimeLike | None, what: str) -> np.datetime64 | None:
    if value is None:
        return None
    try:
        return as_time(value)
    except (ValueError, TypeError):
        raise ForcingError(f"{what} {value!r} is not a date and time") from None


def _check_box(box: Box) -> Box:
    try:
        south, north, west, east = (float(v) for v in box)
    except (TypeError, ValueError):
        raise ForcingError(f"box must be (south, north, west, east), got {box!r}") from None
    if not -90 <= south < north <= 90:
        raise ForcingError(f"box latitudes must satisfy -90 <= south < north <= 90: {box!r}")
    west_pm, east_pm = (float(wrap_longitude(v)) for v in (west, east))
    if east - west >= 360 or west_pm == east_pm:
        raise ForcingError(
            f"box {box!r} spans no longitude or the whole globe; give west and east less than "
            "a turn apart"
        )
    # The box runs east from west to east: past the 180th meridian when east_pm < west_pm.
    # Its east edge then lies beyond 180, so that the box's longitudes are continuous.
    return south, north, west_pm, east_pm if east_pm > west_pm else east_pm + 360.0


def _open(source: Source, index: int) -> tuple[str, xr.Dataset, bool]:
    if isinstance(source, xr.Dataset):
        label = source.encoding.get("source") or f"<Dataset #{index}>"
        return str(label), source, False
    label = os.fspath(source)
    try:
        # Lazily: nothing but the coordinates is read until the subset is chosen.
        ds = xr.open_dataset(label, engine="netcdf4", chunks=None, cache=False)
    except FileNotFoundError:
        raise ForcingError(f"{label}: no such file") from None
    except Exception as error:  # the backends raise OSError, ValueError, RuntimeError...
        first = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ForcingError(f"{label}: not a readable NetCDF file ({first})") from None
    return label, ds, True


def _is_grib(source: Source) -> TypeGuard[StrPath]:
    """Whether ``source`` is a GRIB file: a GRIB message of edition 1 or 2 within its first
    kilobyte (after any bulletin header). A file named as GRIB that holds none is refused."""
    if isinstance(source, xr.Dataset):
        return False
    label = os.fspath(source)
    try:
        with open(label, "rb") as file:
            head = file.read(1024)
    except OSError:
        return False
    # "GRIB", then the edition number in the indicator section's eighth byte.
    at = head.find(b"GRIB")
    if not head.startswith((b"CDF", b"\x89HDF")) and 0 <= at < len(head) - 7:
        if head[at + 7] in (1, 2):
            return True
    if os.path.splitext(label)[1].lower() in GRIB_SUFFIXES:
        raise ForcingError(f"{label}: not a GRIB file (no GRIB message at its start)")
    return False


def _open_grib(
    source: StrPath, kind: str, variables: tuple[str, str] | None
) -> tuple[str, xr.Dataset, bool]:
    """A GRIB file through cfgrib, as one Dataset of the hypercube holding the velocities.

    cfgrib splits a file into hypercubes of one level type and level each (a GFS file has
    dozens); those holding winds at another height than 10 m are left out. The velocities'
    times are their valid times: a forecast's reference time plus its step, one record per
    valid time (of several runs in one file, the latest run's).
    """
    label = os.fspath(source)
    try:
        import cfgrib
    except (ImportError, RuntimeError) as error:
        # cfgrib raises RuntimeError when the ecCodes library cannot be loaded.
        raise ForcingError(
            f"{label}: a GRIB file; reading GRIB needs the grib extra "
            f"(pip install 'kelvane[grib]'): {str(error).splitlines()[0] if str(error) else ''}"
        ) from None
    try:
        # No index file written beside the input.
        cubes = cfgrib.open_datasets(label, backend_kwargs={"indexpath": ""}, cache=False)
    except Exception as error:  # cfgrib and ecCodes raise many kinds
        first = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ForcingError(f"{label}: not a readable GRIB file ({first})") from None

    def close() -> None:
        for cube in cubes:
            cube.close()

    try:
        # Each variable's first hypercube (cfgrib gives each parameter its own).
        holding: dict[str, xr.Dataset] = {}
        for cube in cubes:
            if kind == "winds":
                if not _at_10_metres(cube):
                    continue
                if "heightAboveGround" in cube.dims:
                    cube = cube.sel(heightAboveGround=[10.0])
            for name in cube.data_vars:
                holding.setdefault(str(name), cube)
        # The search by standard name and usual names, over the variables' attributes alone.
        catalogue = xr.Dataset(
            {name: ((), 0.0, cube[name].attrs) for name, cube in holding.items()}
        )
        try:
            east, north, _ = _find_variables(catalogue, label, kind, variables)
        except ForcingError:
            found = sorted({str(name) for cube in cubes for name in cube.data_vars})
            raise ForcingError(
                f"{label}: no eastward/northward {kind}{' at 10 m' if kind == 'winds' else ''} "
                f"found among the GRIB variables: {', '.join(found) or 'none'}"
            ) from None
        try:
            both = xr.merge(
                [holding[east][[east]], holding[north][[north]]],
                join="exact",
                compat="override",
                combine_attrs="drop_conflicts",
            )
        except ValueError:
            raise ForcingError(
                f"{label}: the GRIB fields {east} and {north} differ in grid or times"
            ) from None
        chosen = _by_valid_time(both)
        chosen.set_close(close)
        return label, chosen, True
    except BaseException:
        close()
        raise


def _at_10_metres(cube: xr.Dataset) -> bool:
    """Whether a GRIB hypercube can hold 10 m winds: a surface field (ERA5's 10u/10v) or
    heights above ground that include 10 m (GFS's UGRD/VGRD)."""
    if "heightAboveGround" not in cube.coords:
        return True
    heights = np.atleast_1d(np.asarray(cube["heightAboveGround"].values, dtype=np.float64))
    return bool(np.isclose(heights, 10.0).any())


def _by_valid_time(cube: xr.Dataset) -> xr.Dataset:
    """A GRIB hypercube along its valid times: cfgrib's reference ``time`` and forecast
    ``step`` become one ``valid_time`` dim (without a copy of the data)."""
    if "valid_time" not in cube.coords:
        return cube
    valid = cube["valid_time"]
    if valid.ndim == 0:
        return cube.expand_dims("valid_time")
    if valid.ndim == 1:
        return cube.swap_dims({valid.dims[0]: "valid_time"})
    if valid.ndim != 2:
        return cube
    # Several runs of several steps: each valid time from the latest run that has it. cfgrib
    # fills the steps a run lacks with NaN, so each (run, step) field is looked at, one at a
    # time.
    stamps = np.asarray(valid.values, dtype="datetime64[ns]").astype(np.int64)
    missing = np.datetime64("NaT", "ns").astype(np.int64)
    first = cube[next(iter(cube.data_vars))]
    latest: dict[int, tuple[int, int]] = {}
    for run, step in np.ndindex(stamps.shape):
        if stamps[run, step] == missing:
            continue
        field = first.isel({valid.dims[0]: run, valid.dims[1]: step}).values
        if not np.isnan(field).all():
            latest[int(stamps[run, step])] = (run, step)
    kept = sorted(latest)
    picks = {
        dim: xr.DataArray([latest[t][axis] for t in kept], dims="record")
        for axis, dim in enumerate(valid.dims)
    }
    return cube.isel(picks).swap_dims({"record": "valid_time"})


def _find_variables(
    ds: xr.Dataset, label: str, kind: str, variables: tuple[str, str] | None
) -> tuple[str, str, str | None]:
    names = [str(name) for name in ds.data_vars]
    if variables is not None:
        missing = [name for name in variables if name not in ds.data_vars]
        if missing:
            raise ForcingError(
                f"{label}: no variable {', '.join(missing)}; variables: {', '.join(names)}"
            )
        east, north = variables
        return east, north, _find_angle(ds, label, east, north, kind)

    def by_standard_name(wanted: str) -> str | None:
        found = [name for name in names if ds[name].attrs.get("standard_name") == wanted]
        return found[0] if found else None

    east_sn, north_sn = (by_standard_name(name) for name in EARTH_STANDARD_NAMES[kind])
    if east_sn is not None and north_sn is not None:
        return east_sn, north_sn, None
    x_sn, y_sn = (by_standard_name(name) for name in GRID_STANDARD_NAMES[kind])
    if x_sn is not None and y_sn is not None:
        return x_sn, y_sn, _find_angle(ds, label, x_sn, y_sn, kind)
    for east, north in USUAL_NAMES[kind]:
        if east in ds.data_vars and north in ds.data_vars:
            return east, north, None
    described = ", ".join(
        f"{name} ({ds[name].attrs['standard_name']})" if "standard_name" in ds[name].attrs else name
        for name in names
    )
    raise ForcingError(
        f"{label}: no eastward/northward {kind} variables found among: {described or 'none'}; "
        "name them with variables=(east, north)"
    )


def _find_angle(ds: xr.Dataset, label: str, east: str, north: str, kind: str) -> str | None:
    standard = (ds[east].attrs.get("standard_name"), ds[north].attrs.get("standard_name"))
    if standard != GRID_STANDARD_NAMES[kind]:
        return None
    for name in ds.variables:
        if name in ANGLE_NAMES or ds[name].attrs.get("standard_name") == ANGLE_STANDARD_NAME:
            return str(name)
    raise ForcingError(
        f"{label}: {east}/{north} are grid-relative ({standard[0]}) but there is no 'angle' "
        "variable to rotate them to east/north"
    )


def _units_of(attrs: dict[Hashable, Any]) -> str:
    return str(attrs.get("units", "")).strip().lower().replace("_", " ")


def _is_lat(name: Hashable, var: xr.DataArray) -> bool:
    units = _units_of(var.attrs).replace(" ", "")
    return (
        var.attrs.get("standard_name") == "latitude"
        or units in LAT_UNITS
        or (str(name).lower() in LAT_NAMES and units in ("", "degrees", "degree"))
    )


def _is_lon(name: Hashable, var: xr.DataArray) -> bool:
    units = _units_of(var.attrs).replace(" ", "")
    return (
        var.attrs.get("standard_name") == "longitude"
        or units in LON_UNITS
        or (str(name).lower() in LON_NAMES and units in ("", "degrees", "degree"))
    )


def _is_depth(name: Hashable, ds: xr.Dataset) -> bool:
    if str(name).lower() in DEPTH_NAMES:
        return True
    if name not in ds.variables:
        return False
    attrs = ds[name].attrs
    return (
        attrs.get("axis") == "Z"
        or attrs.get("standard_name") == "depth"
        or str(attrs.get("positive", "")).lower() in ("up", "down")
    )


def _describe(
    source: Source, index: int, kind: str, variables: tuple[str, str] | None, depth: float | None
) -> _Source:
    label, ds, owned = (
        _open_grib(source, kind, variables) if _is_grib(source) else _open(source, index)
    )
    try:
        return _describe_open(ds, label, owned, kind, variables, depth)
    except BaseException:
        if owned:
            ds.close()
        raise


def _describe_open(
    ds: xr.Dataset,
    label: str,
    owned: bool,
    kind: str,
    variables: tuple[str, str] | None,
    depth: float | None,
) -> _Source:
    east, north, angle = _find_variables(ds, label, kind, variables)
    var = ds[east]
    if ds[north].dims != var.dims:
        raise ForcingError(f"{label}: {east} has dims {var.dims} but {north} has {ds[north].dims}")
    factor = 1.0
    for name in (east, north):
        units = _units_of(ds[name].attrs)
        if not units:
            raise ForcingError(f"{label}: {name} has no units attribute")
        if units not in UNIT_FACTORS:
            raise ForcingError(
                f"{label}: {name} has unknown velocity units {ds[name].attrs['units']!r}"
            )
        if name == east:
            factor = UNIT_FACTORS[units]
        elif UNIT_FACTORS[units] != factor:
            raise ForcingError(f"{label}: {east} and {north} have different units")

    # Latitude and longitude: coordinates (or variables) spanning the velocity's dims.
    candidates = [n for n in ds.variables if set(ds[n].dims) <= set(var.dims) and ds[n].ndim]
    lats = [n for n in candidates if ds[n].ndim <= 2 and _is_lat(n, ds[n])]
    lons = [n for n in candidates if ds[n].ndim <= 2 and _is_lon(n, ds[n])]
    # A 1-D axis is preferred to a 2-D field of the same values.
    lats.sort(key=lambda n: ds[n].ndim)
    lons.sort(key=lambda n: ds[n].ndim)
    if not lats or not lons:
        missing = "latitude" if not lats else "longitude"
        raise ForcingError(f"{label}: no {missing} coordinate for {east} (dims {var.dims})")
    lat, lon = str(lats[0]), str(lons[0])
    if ds[lat].ndim != ds[lon].ndim:
        raise ForcingError(f"{label}: latitude {lat} and longitude {lon} differ in rank")
    if ds[lat].ndim == 1:
        y_dim, x_dim = str(ds[lat].dims[0]), str(ds[lon].dims[0])
    else:
        if ds[lat].dims != ds[lon].dims:
            raise ForcingError(f"{label}: 2-D latitude {lat} and longitude {lon} differ in dims")
        y_dim, x_dim = (str(d) for d in ds[lat].dims)

    time_dims = [
        d
        for d in var.dims
        if d not in (y_dim, x_dim)
        and (
            str(d).lower() in TIME_NAMES
            or (d in ds.variables and np.issubdtype(ds[d].dtype, np.datetime64))
        )
    ]
    if not time_dims:
        raise ForcingError(f"{label}: {east} has no time axis (dims {var.dims})")
    time_dim = str(time_dims[0])
    if time_dim not in ds.variables or not np.issubdtype(ds[time_dim].dtype, np.datetime64):
        raise ForcingError(f"{label}: time axis {time_dim} has no CF time units to decode")
    times = np.asarray(ds[time_dim].values, dtype="datetime64[ns]")
    steps = np.diff(times)
    if (steps <= np.timedelta64(0, "ns")).any():
        bad = int(np.nonzero(steps <= np.timedelta64(0, "ns"))[0][0])
        raise ForcingError(
            f"{label}: times do not increase strictly (record {bad + 1} at {times[bad + 1]} "
            f"follows {times[bad]})"
        )

    fixed: dict[Hashable, int] = {}
    member_dim: str | None = None
    for dim in var.dims:
        if dim in (time_dim, y_dim, x_dim):
            continue
        if _is_depth(dim, ds) and dim in ds.variables:
            levels = np.asarray(ds[dim].values, dtype=np.float64)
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
            fixed[dim] = level
        elif ds.sizes[dim] == 1:
            fixed[dim] = 0
        elif _is_member(dim, ds):
            member_dim = str(dim)
        else:
            raise ForcingError(
                f"{label}: {east} has a dimension {dim} of size {ds.sizes[dim]} that is neither "
                "time, latitude, longitude nor depth"
            )
    return _Source(
        label=label,
        ds=ds,
        east=east,
        north=north,
        angle=angle,
        factor=factor,
        time_dim=time_dim,
        lat=lat,
        lon=lon,
        y_dim=y_dim,
        x_dim=x_dim,
        fixed=fixed,
        times=times,
        owned=owned,
        member_dim=member_dim,
    )


def _bracket(values: np.ndarray, low: float, high: float, margin: int) -> np.ndarray:
    """Positions (into ``values``) of the points from the last at or below ``low`` to the first
    at or above ``high``, ``margin`` more on each side, in increasing order of value."""
    order = np.argsort(values, kind="stable")
    ordered = values[order]
    first = int(np.searchsorted(ordered, low, side="right")) - 1
    last = int(np.searchsorted(ordered, high, side="left"))
    first = max(first - margin, 0)
    last = min(last + margin, ordered.size - 1)
    return np.asarray(order[first : last + 1])


def _runs(indices: np.ndarray) -> list[slice]:
    """Sorted integer positions as slices of consecutive ones: a file is read slice by slice,
    never through a fancy index that a backend might serve by reading the whole span."""
    ordered = np.sort(indices)
    breaks = np.nonzero(np.diff(ordered) != 1)[0] + 1
    return [slice(int(run[0]), int(run[-1]) + 1) for run in np.split(ordered, breaks) if run.size]


def _side_error(label: str, side: str, edge: float, data_edge: float, axis: str) -> ForcingError:
    # Longitudes compared continuously across the 180th meridian, shown in -180..180.
    shown, data_shown = (
        (edge, data_edge)
        if axis == "latitudes"
        else (float(wrap_longitude(edge)), float(wrap_longitude(data_edge)))
    )
    return ForcingError(
        f"{label}: the data do not cover the box's {side} edge {shown:g} "
        f"(the {axis} stop at {data_shown:g}, {abs(edge - data_edge):.4g} degrees short)"
    )


@dataclass
class _Space:
    """Which part of a source's grid to read and how to order it."""

    y_runs: list[slice]
    x_runs: list[slice]
    # Applied after the runs are read and joined: sorts a 1-D grid.
    y_order: np.ndarray
    x_order: np.ndarray
    lat: np.ndarray
    lon: np.ndarray


def _space(src: _Source, box: Box | None, margin: int) -> _Space:
    lat_all = np.asarray(src.ds[src.lat].values, dtype=np.float64)
    lon_all = wrap_longitude(np.asarray(src.ds[src.lon].values, dtype=np.float64))
    if box is not None:
        # Continuous over the box, which may cross the 180th meridian.
        lon_all = unwrap_longitude(lon_all, (box[2] + box[3]) / 2)
    if src.curvilinear:
        axes = _separable_axes(lat_all, lon_all)
        if axes is None:
            return _space_2d(src, lat_all, lon_all, box, margin)
        lat_all, lon_all = axes
    if box is None:
        y_pick = np.argsort(lat_all, kind="stable")
        x_pick = np.argsort(lon_all, kind="stable")
    else:
        south, north, west, east = box
        for side, edge, data_edge, short in (
            ("south", south, lat_all.min(), south < lat_all.min()),
            ("north", north, lat_all.max(), north > lat_all.max()),
            ("west", west, lon_all.min(), west < lon_all.min()),
            ("east", east, lon_all.max(), east > lon_all.max()),
        ):
            if short:
                axis = "latitudes" if side in ("south", "north") else "longitudes"
                raise _side_error(src.label, side, edge, float(data_edge), axis)
        y_pick = _bracket(lat_all, south, north, margin)
        x_pick = _bracket(lon_all, west, east, margin)
    y_runs, x_runs = _runs(y_pick), _runs(x_pick)
    y_read = np.concatenate([np.arange(r.start, r.stop) for r in y_runs])
    x_read = np.concatenate([np.arange(r.start, r.stop) for r in x_runs])
    y_order = np.argsort(lat_all[y_read], kind="stable")
    x_order = np.argsort(lon_all[x_read], kind="stable")
    return _Space(
        y_runs,
        x_runs,
        y_order,
        x_order,
        lat_all[y_read][y_order],
        _from_west(lon_all[x_read][x_order]),
    )


def _separable_axes(lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, np.ndarray] | None:
    """The 1-D axes of 2-D latitude and longitude that make a rectilinear grid (latitude the
    same along x, longitude the same along y), or None for a curvilinear grid."""
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        return None
    if np.abs(lat - lat[:, :1]).max() > 1e-6 or np.abs(lon - lon[:1, :]).max() > 1e-6:
        return None
    return lat[:, 0], lon[0, :]


def _from_west(lon: np.ndarray) -> np.ndarray:
    """Continuous longitudes moved by a whole turn when they start west of -180, so that the
    westernmost lies in [-180, 180); those past 180 then show a grid crossing the 180th
    meridian."""
    return lon + 360.0 if np.nanmin(lon) < -180.0 else lon


def _space_2d(
    src: _Source, lat_all: np.ndarray, lon_all: np.ndarray, box: Box | None, margin: int
) -> _Space:
    rows, cols = lat_all.shape
    y_lo, y_hi, x_lo, x_hi = 0, rows, 0, cols
    if box is not None:
        south, north, west, east = box
        for side, edge, data_edge, short in (
            ("south", south, np.nanmin(lat_all), south < np.nanmin(lat_all)),
            ("north", north, np.nanmax(lat_all), north > np.nanmax(lat_all)),
            ("west", west, np.nanmin(lon_all), west < np.nanmin(lon_all)),
            ("east", east, np.nanmax(lon_all), east > np.nanmax(lon_all)),
        ):
            if short:
                axis = "latitudes" if side in ("south", "north") else "longitudes"
                raise _side_error(src.label, side, edge, float(data_edge), axis)
        # The grid's own spacing widens the box by about a cell, so that the cells straddling
        # its edges are kept before the margin is added.
        d_lat = float(np.nanmax(np.abs(np.diff(lat_all, axis=0)), initial=0.0))
        d_lon = float(np.nanmax(np.abs(wrap_longitude(np.diff(lon_all, axis=1))), initial=0.0))
        inside = (
            (lat_all >= south - d_lat)
            & (lat_all <= north + d_lat)
            & (lon_all >= west - d_lon)
            & (lon_all <= east + d_lon)
        )
        if not inside.any():
            raise ForcingError(f"{src.label}: no grid point lies in the box {box!r}")
        ys, xs = np.nonzero(inside.any(axis=1))[0], np.nonzero(inside.any(axis=0))[0]
        y_lo, y_hi = max(int(ys[0]) - margin, 0), min(int(ys[-1]) + 1 + margin, rows)
        x_lo, x_hi = max(int(xs[0]) - margin, 0), min(int(xs[-1]) + 1 + margin, cols)
    return _Space(
        [slice(y_lo, y_hi)],
        [slice(x_lo, x_hi)],
        np.arange(y_hi - y_lo),
        np.arange(x_hi - x_lo),
        lat_all[y_lo:y_hi, x_lo:x_hi],
        _from_west(lon_all[y_lo:y_hi, x_lo:x_hi]),
    )


def _read(src: _Source, space: _Space, records: slice) -> tuple[np.ndarray, np.ndarray]:
    """Eastward and northward m/s, float64, (records, y, x) in the normal form's order."""
    components = []
    for name in (src.east, src.north):
        var = src.ds[name].isel(src.fixed).transpose(src.time_dim, src.y_dim, src.x_dim)
        rows = []
        for y_run in space.y_runs:
            pieces = [
                var.isel({src.time_dim: records, src.y_dim: y_run, src.x_dim: x_run}).values
                for x_run in space.x_runs
            ]
            rows.append(np.concatenate(pieces, axis=2))
        block = np.concatenate(rows, axis=1).astype(np.float64, copy=False)
        block = block[:, space.y_order][:, :, space.x_order]
        components.append(block * src.factor if src.factor != 1.0 else block)
    east, north = components
    if src.angle is not None:
        angle = src.ds[src.angle]
        extra = {d: 0 for d in angle.dims if d not in (src.y_dim, src.x_dim)}
        angle = angle.isel(extra).transpose(src.y_dim, src.x_dim)
        grid = np.concatenate(
            [
                np.concatenate(
                    [angle.isel({src.y_dim: y, src.x_dim: x}).values for x in space.x_runs],
                    axis=1,
                )
                for y in space.y_runs
            ],
            axis=0,
        ).astype(np.float64)
        grid = _radians(grid[space.y_order][:, space.x_order], src.ds[src.angle], src.label)
        cos, sin = np.cos(grid), np.sin(grid)
        east, north = east * cos - north * sin, east * sin + north * cos
    return east, north


def _radians(angle: np.ndarray, var: xr.DataArray, label: str) -> np.ndarray:
    """A grid angle in radians: as stored when its units are radians (or missing, as in older
    ROMS files), converted when they are degrees (the CF standard name's canonical units)."""
    units = _units_of(var.attrs).replace(" ", "")
    if units in ("", "radians", "radian", "rad"):
        return angle
    if units in ("degrees", "degree", "deg", "degs"):
        converted: np.ndarray = np.radians(angle)
        return converted
    raise ForcingError(f"{label}: the grid angle {var.name} has unknown units {units!r}")


def _assemble(
    sources: list[_Source],
    kind: str,
    box: Box | None,
    start: np.datetime64 | None,
    end: np.datetime64 | None,
    margin: int,
) -> xr.Dataset:
    # Sources ordered by first time; a later one's record replaces an earlier one's.
    ordered = sorted(range(len(sources)), key=lambda i: sources[i].times[0])
    owner: dict[np.datetime64, tuple[int, int]] = {}
    for i in ordered:
        for k, t in enumerate(sources[i].times):
            owner[t] = (i, k)
    times = np.array(sorted(owner), dtype="datetime64[ns]")
    labels = ", ".join(sorted({s.label for s in sources}))
    hour = np.timedelta64(3_600_000_000_000, "ns")
    if start is not None and start < times[0]:
        raise ForcingError(
            f"{labels}: the records start at {times[0]}, {(times[0] - start) / hour:g} h after "
            f"the window's start {start}"
        )
    if end is not None and end > times[-1]:
        raise ForcingError(
            f"{labels}: the records end at {times[-1]}, {(end - times[-1]) / hour:g} h before "
            f"the window's end {end}"
        )
    first = 0 if start is None else int(np.searchsorted(times, start, side="right")) - 1
    last = times.size - 1 if end is None else int(np.searchsorted(times, end, side="left"))
    chosen = times[first : last + 1]

    # Consecutive records of one source are read as one slice.
    blocks: list[tuple[int, slice]] = []
    for t in chosen:
        i, k = owner[t]
        if blocks and blocks[-1][0] == i and blocks[-1][1].stop == k:
            blocks[-1] = (i, slice(blocks[-1][1].start, k + 1))
        else:
            blocks.append((i, slice(k, k + 1)))

    spaces: dict[int, _Space] = {}
    reference: _Space | None = None
    easts, norths = [], []
    for i, records in blocks:
        src = sources[i]
        if i not in spaces:
            spaces[i] = _space(src, box, margin)
            space = spaces[i]
            if reference is None:
                reference = space
            elif space.lat.shape != reference.lat.shape or not (
                np.allclose(space.lat, reference.lat) and np.allclose(space.lon, reference.lon)
            ):
                raise ForcingError(
                    f"{src.label}: its grid differs from {sources[blocks[0][0]].label}'s"
                )
        east, north = _read(src, spaces[i], records)
        easts.append(east)
        norths.append(north)
    assert reference is not None
    eastward = np.concatenate(easts, axis=0)
    northward = np.concatenate(norths, axis=0)
    used = [sources[i] for i in dict.fromkeys(i for i, _ in blocks)]
    used_labels = "; ".join(s.label for s in used)
    if np.isnan(eastward).all() or np.isnan(northward).all():
        raise ForcingError(
            f"{used_labels}: the {kind} are all NaN (land or fill) over the box and time window"
        )

    curvilinear = reference.lat.ndim == 2
    dims = ("time", "y", "x") if curvilinear else ("time", "lat", "lon")
    coords: dict[str, Any] = {"time": ("time", chosen)}
    if curvilinear:
        coords["lat"] = (("y", "x"), reference.lat)
        coords["lon"] = (("y", "x"), reference.lon)
    else:
        coords["lat"] = ("lat", reference.lat)
        coords["lon"] = ("lon", reference.lon)
    standard = EARTH_STANDARD_NAMES[kind]
    result = xr.Dataset(
        {
            "eastward": (dims, eastward, {"units": "m s-1", "standard_name": standard[0]}),
            "northward": (dims, northward, {"units": "m s-1", "standard_name": standard[1]}),
        },
        coords=coords,
    )
    result["lat"].attrs.update(units="degrees_north", standard_name="latitude")
    result["lon"].attrs.update(units="degrees_east", standard_name="longitude")
    result.attrs.update(
        kind=kind,
        source_files=used_labels,
        source_variables="; ".join(
            f"{s.east}, {s.north}" + (f" rotated by {s.angle}" if s.angle else "") for s in used
        ),
        time_coverage_start=str(chosen[0]),
        time_coverage_end=str(chosen[-1]),
        geospatial_lat_min=float(np.nanmin(reference.lat)),
        geospatial_lat_max=float(np.nanmax(reference.lat)),
        geospatial_lon_min=float(wrap_longitude(np.nanmin(reference.lon))),
        geospatial_lon_max=float(wrap_longitude(np.nanmax(reference.lon))),
    )
    return result


def _is_member(dim: Hashable, ds: xr.Dataset) -> bool:
    """Whether ``dim`` runs along the members of an ensemble forecast: by its name, or by the
    CF standard name of a coordinate along it."""
    if str(dim).lower() in MEMBER_NAMES:
        return True
    return any(
        ds[name].dims == (dim,) and ds[name].attrs.get("standard_name") == MEMBER_STANDARD_NAME
        for name in ds.variables
    )


def _member_values(src: _Source) -> np.ndarray:
    """The forecast members' coordinate values of a source (their positions when it has none)."""
    assert src.member_dim is not None
    if src.member_dim in src.ds.variables:
        return np.asarray(src.ds[src.member_dim].values)
    return np.arange(src.ds.sizes[src.member_dim])


def _with_forecast_members(
    sources: list[_Source],
    kind: str,
    box: Box | None,
    start: np.datetime64 | None,
    end: np.datetime64 | None,
    margin: int,
) -> xr.Dataset:
    """``_assemble`` of the sources, member by member when they carry forecast members: the
    members stacked along a leading ``member`` dim. Every source must have the same members."""
    with_members = [s for s in sources if s.member_dim is not None]
    if not with_members:
        return _assemble(sources, kind, box, start, end, margin)
    first = with_members[0]
    values = _member_values(first)
    for src in sources:
        if src.member_dim is None:
            raise ForcingError(
                f"{src.label}: has no forecast members but {first.label} has {values.size} "
                f"along {first.member_dim}"
            )
        other = _member_values(src)
        if other.shape != values.shape or not (other == values).all():
            raise ForcingError(
                f"{src.label}: its forecast members ({src.member_dim} {_listed(other)}) differ "
                f"from {first.label}'s ({first.member_dim} {_listed(values)})"
            )
    parts = []
    for member in range(values.size):
        picked = [dataclasses.replace(s, fixed={**s.fixed, s.member_dim: member}) for s in sources]
        parts.append(_assemble(picked, kind, box, start, end, margin))
    result = parts[0].copy()
    for name in ("eastward", "northward"):
        stacked = np.stack([part[name].values for part in parts])
        result[name] = (("member", *parts[0][name].dims), stacked, parts[0][name].attrs)
    result = result.assign_coords(member=("member", values))
    result["member"].attrs.update(
        standard_name=MEMBER_STANDARD_NAME,
        long_name=f"forecast member ({first.member_dim} in the file)",
    )
    result.attrs.update(forecast_members=values.size, member_dimension=first.member_dim)
    return result


def _listed(values: np.ndarray) -> str:
    return ", ".join(str(v) for v in values.tolist())
