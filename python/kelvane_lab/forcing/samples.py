"""Small forcing files laid out as the common ocean-model and weather products lay theirs out.

No product file can be fetched where kelvane is built and tested, so the tests and the docs
read files written here: the same variable names, attributes, dimension order, axis directions,
longitude conventions, packing and time units as

- Copernicus Marine physics currents (``write_cmems_currents``): ``uo``/``vo`` float32 with a
  NaN ``_FillValue``, ``(time, depth, latitude, longitude)``, longitude in -180..180;
- HYCOM currents (``write_hycom_currents``): ``water_u``/``water_v`` packed in int16,
  ``(time, depth, lat, lon)``, longitude in 0..360;
- ERA5 10 m winds as the CDS NetCDF files have them (``write_era5_winds``): ``u10``/``v10``
  packed in int16 with a per-file scale and offset, ``(valid_time, latitude, longitude)``,
  latitude descending, longitude in 0..360.

The values come from an analytic ``Field``, so a reader's result can be checked exactly.
``python -m kelvane_lab.forcing.samples OUTDIR`` writes one file of each kind over the bundled
Saronic Gulf map.
"""

import itertools
import math
import os
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

import netCDF4
import numpy as np

from kelvane_lab.forcing.axes import as_time, wrap_longitude

StrPath = str | os.PathLike[str]
# (south, north, west, east) in degrees; west and east in either longitude convention.
Box = tuple[float, float, float, float]
# (hours since the first record, latitude, longitude in -180..180) -> (eastward, northward) m/s,
# on broadcast arrays of one record's grid.
Field = Callable[[np.ndarray, np.ndarray, np.ndarray], tuple[np.ndarray, np.ndarray]]

# Deeper levels carry the surface field scaled by this, so that reading the wrong level shows.
DEEP_LEVEL_FACTOR = 0.5

HOUR_NS = np.timedelta64(3_600_000_000_000, "ns")


def uniform(east: float = 0.2, north: float = -0.1) -> Field:
    """The same (east, north) m/s everywhere and at all times."""

    def evaluate(
        hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
    ) -> tuple[np.ndarray, np.ndarray]:
        shape = np.broadcast(hours, lat, lon).shape
        return np.full(shape, float(east)), np.full(shape, float(north))

    return evaluate


def latitude_shear(
    east_at: float = 0.1, per_degree: float = 0.05, reference_lat: float = 0.0, north: float = 0.0
) -> Field:
    """Eastward speed linear in latitude: ``east_at + per_degree * (lat - reference_lat)``."""

    def evaluate(
        hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
    ) -> tuple[np.ndarray, np.ndarray]:
        shape = np.broadcast(hours, lat, lon).shape
        east = east_at + per_degree * (np.broadcast_to(lat, shape) - reference_lat)
        return np.asarray(east, dtype=np.float64), np.full(shape, float(north))

    return evaluate


@dataclass(frozen=True)
class _Packing:
    """int16 storage: value = stored * scale + offset; ``scale`` None means from the data."""

    fill: int
    scale: float | None = None
    offset: float = 0.0


@dataclass(frozen=True)
class _Layout:
    names: tuple[str, str]
    attrs: tuple[dict[str, str], dict[str, str]]
    time_name: str
    time_units: str
    lat_name: str
    lon_name: str
    lon_360: bool
    lat_descending: bool
    depth_name: str | None = None
    depth_attrs: dict[str, str] = field(default_factory=dict)
    packing: _Packing | None = None
    global_attrs: dict[str, str] = field(default_factory=dict)


def grid_axis(low: float, high: float, step: float) -> np.ndarray:
    """Multiples of ``step`` from the last at or below ``low`` to the first at or above
    ``high``: grid points spanning the whole interval, as a global product's would."""
    if not step > 0:
        raise ValueError(f"grid step must be positive, got {step}")
    if high < low:
        raise ValueError(f"empty interval {low}..{high}")
    first = math.floor(low / step + 1e-9)
    last = math.ceil(high / step - 1e-9)
    return np.round(np.arange(first, last + 1) * step, 10)


def _time_values(start: str | np.datetime64, records: int, units: str) -> np.ndarray:
    if records < 1:
        raise ValueError(f"records must be at least 1, got {records}")
    first = as_time(start)
    since = units.split(" since ", 1)
    epoch = as_time(since[1].strip().replace(" ", "T"))
    per = {"hours": HOUR_NS, "seconds": np.timedelta64(1_000_000_000, "ns")}[since[0].strip()]
    offsets = (first - epoch) / per + np.arange(records) * (HOUR_NS / per)
    return np.asarray(offsets, dtype=np.float64)


def _write(
    path: StrPath,
    layout: _Layout,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | Sequence[Field] | None,
    step: float,
    land: Box | None,
    depths: Sequence[float],
    member_dim: str = "number",
) -> Path:
    south, north, west, east = (float(v) for v in box)
    if not south < north:
        raise ValueError(f"box south {south} must lie below north {north}")
    if not west < east:
        raise ValueError(f"box west {west} must lie west of east {east}")
    # A sequence of fields is an ensemble forecast: one member per field along ``member_dim``.
    forecast = values is not None and not callable(values)
    fields: list[Field] = list(values) if forecast else [values or uniform()]  # type: ignore[arg-type, list-item]
    if not fields:
        raise ValueError("an ensemble forecast needs at least one member's field")
    lat = grid_axis(south, north, step)
    if layout.lat_descending:
        lat = lat[::-1]
    # Wrapping a box that straddles the convention's seam leaves the points in two runs, as
    # they are in a global file; sorted, they are as that file stores them.
    lon = np.unique(wrap_longitude(grid_axis(west, east, step), lon_360=layout.lon_360))
    lon_pm = wrap_longitude(lon)
    times = _time_values(start, records, layout.time_units)
    levels = list(depths) if layout.depth_name is not None else []

    grid_lat, grid_lon = np.meshgrid(lat, lon_pm, indexing="ij")
    dry = np.zeros(grid_lat.shape, dtype=bool)
    if land is not None:
        l_south, l_north, l_west, l_east = (float(v) for v in land)
        l_west_pm, l_east_pm = (float(wrap_longitude(v)) for v in (l_west, l_east))
        # Points on the region's edges are land whichever convention the file stores, though
        # wrapping there and back moves them by a rounding error.
        near = 1e-9
        dry = (grid_lat >= l_south - near) & (grid_lat <= l_north + near)
        if l_west_pm <= l_east_pm:
            dry &= (grid_lon >= l_west_pm - near) & (grid_lon <= l_east_pm + near)
        else:
            dry &= (grid_lon >= l_west_pm - near) | (grid_lon <= l_east_pm + near)

    def record(m: int, k: int) -> tuple[np.ndarray, np.ndarray]:
        hours = np.full(grid_lat.shape, float(k))
        pair = fields[m](hours, grid_lat, grid_lon)
        out = []
        for component in pair:
            array = np.array(np.broadcast_to(component, grid_lat.shape), dtype=np.float64)
            array[dry] = np.nan
            out.append(array)
        return out[0], out[1]

    packing = layout.packing
    scale, offset = 1.0, 0.0
    if packing is not None:
        offset = packing.offset
        if packing.scale is not None:
            scale = packing.scale
        else:
            # The CDS's files: the file's own range mapped onto the int16 values, less the fill.
            low, high = math.inf, -math.inf
            for m, k in itertools.product(range(len(fields)), range(records)):
                for array in record(m, k):
                    if np.isfinite(array).any():
                        low = min(low, float(np.nanmin(array)))
                        high = max(high, float(np.nanmax(array)))
            if not math.isfinite(low):
                low = high = 0.0
            offset = (high + low) / 2.0
            scale = max((high - low) / (2**16 - 4), 1e-6)

    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts(layout.global_attrs)
        dims = [layout.time_name]
        if forecast:
            nc.createDimension(member_dim, len(fields))
            numbers = nc.createVariable(member_dim, "i4", (member_dim,))
            numbers.setncatts(MEMBER_ATTRS)
            numbers[:] = np.arange(len(fields), dtype=np.int32)
            dims.insert(0, member_dim)
        nc.createDimension(layout.time_name, None)
        time_var = nc.createVariable(layout.time_name, "f8", (layout.time_name,))
        time_var.setncatts(
            {
                "units": layout.time_units,
                "calendar": "gregorian" if "1950" in layout.time_units else "standard",
                "standard_name": "time",
                "axis": "T",
            }
        )
        time_var[:] = times
        if layout.depth_name is not None:
            nc.createDimension(layout.depth_name, len(levels))
            depth_var = nc.createVariable(layout.depth_name, "f4", (layout.depth_name,))
            depth_var.setncatts(layout.depth_attrs)
            depth_var[:] = np.asarray(levels, dtype=np.float32)
            dims.append(layout.depth_name)
        for name, axis, attrs in (
            (
                layout.lat_name,
                lat,
                {"units": "degrees_north", "standard_name": "latitude", "axis": "Y"},
            ),
            (
                layout.lon_name,
                lon,
                {"units": "degrees_east", "standard_name": "longitude", "axis": "X"},
            ),
        ):
            nc.createDimension(name, len(axis))
            coordinate = nc.createVariable(name, "f4", (name,))
            coordinate.setncatts(attrs)
            coordinate[:] = axis.astype(np.float32)
            dims.append(name)

        created = []
        for name, attrs in zip(layout.names, layout.attrs, strict=True):
            if packing is not None:
                variable = nc.createVariable(
                    name, "i2", tuple(dims), fill_value=np.int16(packing.fill), zlib=True
                )
                variable.setncatts(
                    {**attrs, "scale_factor": np.float64(scale), "add_offset": np.float64(offset)}
                )
            else:
                variable = nc.createVariable(
                    name, "f4", tuple(dims), fill_value=np.float32(np.nan), zlib=True
                )
                variable.setncatts(attrs)
            # Packing is done here, rounding to nearest, rather than left to the library.
            variable.set_auto_maskandscale(False)
            created.append(variable)

        factors = [1.0] + [DEEP_LEVEL_FACTOR] * (len(levels) - 1)
        for m, k in itertools.product(range(len(fields)), range(records)):
            at: tuple[int, ...] = (m, k) if forecast else (k,)
            for variable, array in zip(created, record(m, k), strict=True):
                stack = [array * f for f in factors] if levels else [array]
                for level, level_values in enumerate(stack):
                    stored: np.ndarray
                    if packing is not None:
                        packed = np.round((level_values - offset) / scale)
                        packed[~np.isfinite(packed)] = packing.fill
                        stored = packed.astype(np.int16)
                    else:
                        stored = level_values.astype(np.float32)
                    if levels:
                        variable[(*at, level)] = stored
                    else:
                        variable[at] = stored
    return path


# The member axis of an ensemble forecast, as the CDS's ERA5 ensemble files have it.
MEMBER_ATTRS = {
    "long_name": "ensemble member numerical id",
    "units": "1",
    "standard_name": "realization",
}

# The depth axis of both ocean products: metres, positive down.
DEPTH_ATTRS = {
    "standard_name": "depth",
    "long_name": "Depth",
    "units": "m",
    "positive": "down",
    "axis": "Z",
}


def write_cmems_currents(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | Sequence[Field] | None = None,
    *,
    step: float = 1 / 24,
    land: Box | None = None,
    depths: Sequence[float] = (0.494025, 1.541375, 10.53660),
    member_dim: str = "realization",
) -> Path:
    """Writes hourly surface currents as a Copernicus Marine physics file and returns its path.

    ``box`` is (south, north, west, east); the grid's points are the multiples of ``step``
    degrees spanning it, longitude stored in -180..180. ``records`` hourly records from
    ``start``; ``values`` gives (eastward, northward) m/s (default ``uniform()``) at the top
    level, deeper levels hold it times ``DEEP_LEVEL_FACTOR``. Points inside ``land`` are NaN.
    A list of fields as ``values`` writes an ensemble forecast: member m holds ``values[m]``,
    along a leading dimension ``member_dim`` whose coordinate (0, 1, ...) has the CF
    standard name ``realization``.
    """
    layout = _Layout(
        names=("uo", "vo"),
        attrs=(
            {
                "standard_name": "eastward_sea_water_velocity",
                "long_name": "Eastward velocity",
                "units": "m s-1",
            },
            {
                "standard_name": "northward_sea_water_velocity",
                "long_name": "Northward velocity",
                "units": "m s-1",
            },
        ),
        time_name="time",
        time_units="hours since 1950-01-01",
        lat_name="latitude",
        lon_name="longitude",
        lon_360=False,
        lat_descending=False,
        depth_name="depth",
        depth_attrs=DEPTH_ATTRS,
        global_attrs={"Conventions": "CF-1.8", "title": "kelvane sample: CMEMS-like currents"},
    )
    return _write(path, layout, box, start, records, values, step, land, depths, member_dim)


def write_hycom_currents(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | Sequence[Field] | None = None,
    *,
    step: float = 0.08,
    land: Box | None = None,
    depths: Sequence[float] = (0.0, 2.0, 4.0),
    member_dim: str = "realization",
) -> Path:
    """Writes hourly currents as a HYCOM file (int16, scale 0.001) and returns its path.

    Arguments as ``write_cmems_currents``; longitude stored in 0..360.
    """
    layout = _Layout(
        names=("water_u", "water_v"),
        attrs=(
            {
                "standard_name": "eastward_sea_water_velocity",
                "long_name": "Eastward Water Velocity",
                "units": "m/s",
            },
            {
                "standard_name": "northward_sea_water_velocity",
                "long_name": "Northward Water Velocity",
                "units": "m/s",
            },
        ),
        time_name="time",
        time_units="hours since 2000-01-01 00:00:00",
        lat_name="lat",
        lon_name="lon",
        lon_360=True,
        lat_descending=False,
        depth_name="depth",
        depth_attrs=DEPTH_ATTRS,
        packing=_Packing(fill=-30000, scale=0.001, offset=0.0),
        global_attrs={"Conventions": "CF-1.0", "title": "kelvane sample: HYCOM-like currents"},
    )
    return _write(path, layout, box, start, records, values, step, land, depths, member_dim)


def write_era5_winds(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | Sequence[Field] | None = None,
    *,
    step: float = 0.25,
    land: Box | None = None,
    time_name: str = "valid_time",
    member_dim: str = "number",
) -> Path:
    """Writes hourly 10 m winds as a CDS ERA5 NetCDF file and returns its path.

    Arguments as ``write_cmems_currents`` (no depth); latitude descending, longitude in
    0..360, int16 packed with the file's own scale and offset. ``time_name`` is
    ``valid_time`` (the CDS's current files) or ``time`` (its older ones). A list of fields
    writes the ensemble's members along ``number``, as the CDS's ensemble files have them.
    """
    layout = _Layout(
        names=("u10", "v10"),
        attrs=(
            {
                "standard_name": "eastward_wind",
                "long_name": "10 metre U wind component",
                "units": "m s**-1",
            },
            {
                "standard_name": "northward_wind",
                "long_name": "10 metre V wind component",
                "units": "m s**-1",
            },
        ),
        time_name=time_name,
        time_units="seconds since 1970-01-01",
        lat_name="latitude",
        lon_name="longitude",
        lon_360=True,
        lat_descending=True,
        packing=_Packing(fill=-32767),
        global_attrs={"Conventions": "CF-1.7", "title": "kelvane sample: ERA5-like winds"},
    )
    return _write(path, layout, box, start, records, values, step, land, (), member_dim)


def write_rotated_currents(
    path: StrPath,
    centre: tuple[float, float],
    rotation: float,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    points: int = 41,
    step: float = 0.02,
    angle_units: str = "degrees",
) -> Path:
    """Writes hourly currents on a curvilinear grid turned by ``rotation`` degrees, laid out as
    a ROMS file, and returns its path.

    A ``points`` x ``points`` grid centred on ``centre`` (latitude, longitude): its x axis
    points ``rotation`` degrees anticlockwise from east, its points ``step`` degrees of latitude
    apart along both axes (true distances: longitude offsets divided by the cosine of the
    centre's latitude). ``lat_rho``/``lon_rho`` over ``(eta_rho, xi_rho)``, time
    ``ocean_time``, ``u``/``v`` the grid-relative components (``sea_water_x_velocity``/``_y_``,
    float32) of ``values`` (default ``uniform()``), and the grid's ``angle`` in
    ``angle_units`` (``"degrees"`` or ``"radians"``).
    """
    if points < 2:
        raise ValueError(f"a curvilinear grid needs at least 2 x 2 points, got {points}")
    if angle_units not in ("degrees", "radians"):
        raise ValueError(f"angle_units must be degrees or radians, got {angle_units!r}")
    values = values if values is not None else uniform()
    centre_lat, centre_lon = (float(v) for v in centre)
    theta = math.radians(rotation)
    index = np.arange(points, dtype=np.float64) - (points - 1) / 2
    j, i = np.meshgrid(index, index, indexing="ij")
    east_offset = step * (i * math.cos(theta) - j * math.sin(theta))
    north_offset = step * (i * math.sin(theta) + j * math.cos(theta))
    lat = centre_lat + north_offset
    lon = wrap_longitude(centre_lon + east_offset / math.cos(math.radians(centre_lat)))
    times = _time_values(start, records, "seconds since 2000-01-01 00:00:00")
    angle = np.full(lat.shape, rotation if angle_units == "degrees" else theta)

    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts({"Conventions": "CF-1.4", "title": "kelvane sample: ROMS-like currents"})
        nc.createDimension("ocean_time", None)
        nc.createDimension("eta_rho", points)
        nc.createDimension("xi_rho", points)
        time_var = nc.createVariable("ocean_time", "f8", ("ocean_time",))
        time_var.setncatts({"units": "seconds since 2000-01-01 00:00:00", "calendar": "standard"})
        time_var[:] = times
        for name, array, attrs in (
            ("lat_rho", lat, {"long_name": "latitude of RHO-points", "units": "degree_north"}),
            ("lon_rho", lon, {"long_name": "longitude of RHO-points", "units": "degree_east"}),
            (
                "angle",
                angle,
                {
                    "long_name": "angle between XI-axis and EAST",
                    "standard_name": "angle_of_rotation_from_east_to_x",
                    "units": angle_units,
                },
            ),
        ):
            variable = nc.createVariable(name, "f8", ("eta_rho", "xi_rho"))
            variable.setncatts(attrs)
            variable[:] = array
        created = []
        for name, standard_name in (("u", "sea_water_x_velocity"), ("v", "sea_water_y_velocity")):
            variable = nc.createVariable(
                name, "f4", ("ocean_time", "eta_rho", "xi_rho"), fill_value=np.float32(1e37)
            )
            variable.setncatts(
                {"standard_name": standard_name, "units": "meter second-1", "time": "ocean_time"}
            )
            variable.coordinates = "lon_rho lat_rho ocean_time"
            created.append(variable)
        for k in range(records):
            east, north = (
                np.broadcast_to(c, lat.shape)
                for c in values(np.full(lat.shape, float(k)), lat, lon)
            )
            # East/north onto the grid's axes: the reader turns them back by the angle.
            created[0][k] = east * math.cos(theta) + north * math.sin(theta)
            created[1][k] = -east * math.sin(theta) + north * math.cos(theta)
    return path


def _grib_grid(box: Box, step: float) -> tuple[np.ndarray, np.ndarray]:
    """Latitudes descending and longitudes in 0..360 ascending of a GRIB sample's grid."""
    south, north, west, east = (float(v) for v in box)
    if not (south < north and west < east):
        raise ValueError(f"box {box!r} must have south < north and west < east")
    lat = grid_axis(south, north, step)[::-1]
    lon = wrap_longitude(grid_axis(west, east, step), lon_360=True)
    if (np.diff(lon) <= 0).any():
        raise ValueError(f"a GRIB sample's box must not straddle the 0 meridian: {box!r}")
    return lat, lon


def _write_grib(
    path: StrPath,
    sample: str,
    lat: np.ndarray,
    lon: np.ndarray,
    messages: Sequence[tuple[dict[str, int | float | str], np.ndarray]],
) -> Path:
    """Writes GRIB messages made from one of ecCodes' built-in samples: its regular
    latitude/longitude grid set to ``lat``/``lon``, each message's keys and values set, values
    stored as IEEE float32 so that they read back exactly."""
    import eccodes

    grid: dict[str, int | float | str] = {
        "Ni": lon.size,
        "Nj": lat.size,
        "latitudeOfFirstGridPointInDegrees": float(lat[0]),
        "latitudeOfLastGridPointInDegrees": float(lat[-1]),
        "longitudeOfFirstGridPointInDegrees": float(lon[0]),
        "longitudeOfLastGridPointInDegrees": float(lon[-1]),
        "iDirectionIncrementInDegrees": float(lon[1] - lon[0]) if lon.size > 1 else 0.0,
        "jDirectionIncrementInDegrees": float(lat[0] - lat[1]) if lat.size > 1 else 0.0,
    }
    path = Path(path)
    with path.open("wb") as file:
        for keys, array in messages:
            handle = eccodes.codes_grib_new_from_samples(sample)
            try:
                for key, value in {**grid, **keys}.items():
                    eccodes.codes_set(handle, key, value)
                eccodes.codes_set(handle, "packingType", "grid_ieee")
                eccodes.codes_set_values(handle, np.asarray(array, dtype=np.float64).ravel())
                eccodes.codes_write(handle, file)
            finally:
                eccodes.codes_release(handle)
    return path


def _date_keys(time: np.datetime64) -> dict[str, int | float | str]:
    text = str(np.datetime_as_string(time, unit="m"))
    return {"dataDate": int(text[:10].replace("-", "")), "dataTime": int(text[11:13] + text[14:16])}


def write_era5_grib_winds(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    step: float = 0.25,
) -> Path:
    """Writes hourly 10 m winds as an ERA5 GRIB file from the CDS and returns its path.

    GRIB edition 1, parameters ``10u``/``10v`` on the surface, one analysis per hour (date and
    time of each message its valid time, step 0), latitude descending, longitude in 0..360.
    Arguments as ``write_era5_winds``; the box must not straddle the 0 meridian.
    """
    if records < 1:
        raise ValueError(f"records must be at least 1, got {records}")
    values = values if values is not None else uniform()
    lat, lon = _grib_grid(box, step)
    grid_lat, grid_lon = np.meshgrid(lat, wrap_longitude(lon), indexing="ij")
    first = as_time(start)
    messages = []
    for k in range(records):
        east, north = values(np.full(grid_lat.shape, float(k)), grid_lat, grid_lon)
        date = _date_keys(first + k * HOUR_NS)
        for name, array in (("10u", east), ("10v", north)):
            keys = {**date, "shortName": name, "typeOfLevel": "surface", "level": 0}
            messages.append((keys, np.broadcast_to(array, grid_lat.shape)))
    return _write_grib(path, "regular_ll_sfc_grib1", lat, lon, messages)


#: A GFS-like file's winds at another height are this many times the 10 m field.
GFS_100M_FACTOR = 1.3


def write_gfs_grib_winds(
    path: StrPath,
    box: Box,
    run: str | np.datetime64,
    steps: Sequence[int],
    values: Field | None = None,
    *,
    step: float = 0.25,
) -> Path:
    """Writes one forecast run of winds as a GFS GRIB2 file and returns its path.

    Reference time ``run``, forecast ``steps`` in hours; at each step the 10 m wind
    (``10u``/``10v`` at 10 m above ground, as GFS's UGRD/VGRD there), the 100 m wind (the
    field times ``GFS_100M_FACTOR``) and the 2 m temperature, so that a reader must pick the
    10 m level. ``values`` is evaluated at hours since ``run`` (the valid time).
    """
    if not steps:
        raise ValueError("a forecast needs at least one step")
    values = values if values is not None else uniform()
    lat, lon = _grib_grid(box, step)
    grid_lat, grid_lon = np.meshgrid(lat, wrap_longitude(lon), indexing="ij")
    date = _date_keys(as_time(run))
    messages = []
    for hours in steps:
        east, north = (
            np.broadcast_to(c, grid_lat.shape)
            for c in values(np.full(grid_lat.shape, float(hours)), grid_lat, grid_lon)
        )
        timing = {**date, "stepUnits": 1, "forecastTime": int(hours)}
        for name, height, array in (
            ("10u", 10, east),
            ("10v", 10, north),
            ("100u", 100, east * GFS_100M_FACTOR),
            ("100v", 100, north * GFS_100M_FACTOR),
            ("2t", 2, np.full(grid_lat.shape, 290.0)),
        ):
            keys = {**timing, "typeOfLevel": "heightAboveGround", "level": height}
            messages.append(({**keys, "shortName": name}, array))
    return _write_grib(path, "regular_ll_sfc_grib2", lat, lon, messages)


SAMPLE_START = "2024-07-01T00:00"
SAMPLE_RECORDS = 48


def saronic_box() -> Box:
    """(south, north, west, east) of the bundled Saronic Gulf map."""
    from kelvane_lab.maps import bundled_map_path, load_map
    from kelvane_lab.maps.georef import load_georef

    path = bundled_map_path("saronic_gulf")
    georef = load_georef(path, load_map(path).shape)
    if georef is None:
        raise ValueError(f"bundled map {str(path)!r} has no georeference")
    return georef.south, georef.north, georef.west, georef.east


def write_saronic_samples(outdir: StrPath) -> list[Path]:
    """Writes one file of each product over the Saronic Gulf map for 48 hours; their paths."""
    directory = Path(outdir)
    directory.mkdir(parents=True, exist_ok=True)
    box = saronic_box()
    south, north = box[0], box[1]
    middle = (south + north) / 2
    currents = latitude_shear(east_at=0.15, per_degree=-0.08, reference_lat=middle, north=0.05)

    def breeze(
        hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
    ) -> tuple[np.ndarray, np.ndarray]:
        # A daily turning sea breeze over a steady northerly.
        angle = 2 * np.pi * hours / 24.0 + 0 * lat + 0 * lon
        return 3.0 * np.cos(angle), -5.0 + 3.0 * np.sin(angle)

    return [
        write_cmems_currents(
            directory / "cmems_currents.nc", box, SAMPLE_START, SAMPLE_RECORDS, currents
        ),
        write_hycom_currents(
            directory / "hycom_currents.nc", box, SAMPLE_START, SAMPLE_RECORDS, currents
        ),
        write_era5_winds(directory / "era5_winds.nc", box, SAMPLE_START, SAMPLE_RECORDS, breeze),
    ]


def main(argv: Sequence[str] | None = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: python -m kelvane_lab.forcing.samples OUTDIR", file=sys.stderr)
        return 2
    for path in write_saronic_samples(args[0]):
        print(f"{path}  {path.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
