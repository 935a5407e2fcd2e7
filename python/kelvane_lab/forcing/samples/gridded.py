"""Samples on regular latitude/longitude grids: Copernicus Marine and HYCOM currents, ERA5
NetCDF winds and the wave products' wave heights and Stokes drift, with their packing, axis
directions and longitude conventions."""

import itertools
import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

import netCDF4
import numpy as np

from kelvane_lab.forcing.axes import wrap_longitude
from kelvane_lab.forcing.samples.fields import (
    Box,
    Field,
    ScalarField,
    StrPath,
    grid_axis,
    time_values,
    uniform,
)

__all__ = [
    "DEEP_LEVEL_FACTOR",
    "DEPTH_ATTRS",
    "MEMBER_ATTRS",
    "write_cmems_currents",
    "write_cmems_waves",
    "write_era5_waves",
    "write_era5_winds",
    "write_hycom_currents",
    "write_ww3_waves",
]

# Deeper levels carry the surface field scaled by this, so that reading the wrong level shows.
DEEP_LEVEL_FACTOR = 0.5


@dataclass(frozen=True)
class _Packing:
    """int16 storage: value = stored * scale + offset; ``scale`` None means from the data."""

    fill: int
    scale: float | None = None
    offset: float = 0.0


@dataclass(frozen=True)
class _Scalar:
    """A variable of one value per point written beside (or instead of) the velocities, with
    its own packing (None: float32 with a NaN fill)."""

    name: str
    attrs: dict[str, str]
    values: ScalarField
    packing: _Packing | None = None
    # Packed bounds of the valid values (the packed type's), when the product declares them.
    valid: tuple[int, int] | None = None


@dataclass(frozen=True)
class _Layout:
    # The velocities' names and attributes (none in a file of scalars alone).
    names: tuple[str, ...]
    attrs: tuple[dict[str, str], ...]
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
    scalars: Sequence[_Scalar] = (),
    written: range | None = None,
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
    times = time_values(start, records, layout.time_units)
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

    def scalar_record(scalar: _Scalar, k: int) -> np.ndarray:
        hours = np.full(grid_lat.shape, float(k))
        array = np.array(
            np.broadcast_to(scalar.values(hours, grid_lat, grid_lon), grid_lat.shape),
            dtype=np.float64,
        )
        array[dry] = np.nan
        return array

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
        kept = range(records) if written is None else written
        filled = itertools.product(range(len(fields)), kept) if created else ()
        for m, k in filled:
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
        for scalar in scalars:
            _write_scalar(nc, scalar, tuple(dims), records, levels, forecast, scalar_record)
    return path


def _write_scalar(
    nc: netCDF4.Dataset,
    scalar: _Scalar,
    dims: tuple[str, ...],
    records: int,
    levels: Sequence[float],
    forecast: bool,
    record: Callable[[_Scalar, int], np.ndarray],
) -> None:
    """Writes ``scalar``'s records (the same for every forecast member; deeper levels its
    values times ``DEEP_LEVEL_FACTOR``), packed as it says."""
    packing = scalar.packing
    scale, offset = 1.0, 0.0
    if packing is not None:
        scale, offset = packing.scale or 1.0, packing.offset
        if packing.scale is None:
            arrays = [record(scalar, k) for k in range(records)]
            finite = [a[np.isfinite(a)] for a in arrays if np.isfinite(a).any()]
            low = min((float(a.min()) for a in finite), default=0.0)
            high = max((float(a.max()) for a in finite), default=0.0)
            offset = (high + low) / 2.0
            scale = max((high - low) / (2**16 - 4), 1e-6)
        variable = nc.createVariable(
            scalar.name, "i2", dims, fill_value=np.int16(packing.fill), zlib=True
        )
        variable.setncatts(
            {**scalar.attrs, "scale_factor": np.float64(scale), "add_offset": np.float64(offset)}
        )
    else:
        variable = nc.createVariable(
            scalar.name, "f4", dims, fill_value=np.float32(np.nan), zlib=True
        )
        variable.setncatts(scalar.attrs)
    if scalar.valid is not None:
        variable.setncatts(
            {"valid_min": np.int16(scalar.valid[0]), "valid_max": np.int16(scalar.valid[1])}
        )
    variable.set_auto_maskandscale(False)
    factors = [1.0] + [DEEP_LEVEL_FACTOR] * (len(levels) - 1)
    members = nc.dimensions[dims[0]].size if forecast else 1
    for k in range(records):
        array = record(scalar, k)
        stack = [array * f for f in factors] if levels else [array]
        for level, level_values in enumerate(stack):
            stored: np.ndarray
            if packing is not None:
                packed = np.round((level_values - offset) / scale)
                packed[~np.isfinite(packed)] = packing.fill
                stored = packed.astype(np.int16)
            else:
                stored = level_values.astype(np.float32)
            for m in range(members):
                at: tuple[int, ...] = (m, k) if forecast else (k,)
                variable[(*at, level) if levels else at] = stored


# The member axis of an ensemble forecast, as the CDS's ERA5 ensemble files have it.
MEMBER_ATTRS = {
    "long_name": "ensemble member numerical id",
    "units": "1",
    "standard_name": "realization",
}

# The physics products' temperature and salinity.
CMEMS_TEMPERATURE_ATTRS = {
    "standard_name": "sea_water_potential_temperature",
    "long_name": "Temperature",
    "units": "degrees_C",
}
CMEMS_SALINITY_ATTRS = {
    "standard_name": "sea_water_salinity",
    "long_name": "Salinity",
    "units": "1e-3",
}
HYCOM_TEMPERATURE_ATTRS = {
    "standard_name": "sea_water_temperature",
    "long_name": "Water Temperature",
    "units": "degC",
}
HYCOM_SALINITY_ATTRS = {
    "standard_name": "sea_water_salinity",
    "long_name": "Salinity",
    "units": "psu",
}
WAVE_HEIGHT_NAME = "sea_surface_wave_significant_height"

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
    temperature: ScalarField | None = None,
    salinity: ScalarField | None = None,
    written: range | None = None,
) -> Path:
    """Writes hourly surface currents as a Copernicus Marine physics file and returns its path.

    ``box`` is (south, north, west, east); the grid's points are the multiples of ``step``
    degrees spanning it, longitude stored in -180..180. ``records`` hourly records from
    ``start``; ``values`` gives (eastward, northward) m/s (default ``uniform()``) at the top
    level, deeper levels hold it times ``DEEP_LEVEL_FACTOR``. Points inside ``land`` are NaN.
    A list of fields as ``values`` writes an ensemble forecast: member m holds ``values[m]``,
    along a leading dimension ``member_dim`` whose coordinate (0, 1, ...) has the CF
    standard name ``realization``. ``temperature`` (°C) and ``salinity`` (PSU), when given,
    are written beside the currents as the physics products' ``thetao`` and ``so`` (float32,
    on the same levels, deeper ones scaled as the currents). ``written``: the records whose
    velocities are written (default all); the others are left unwritten, so that a file of
    many records (its time axis whole) stays small on disk, and read back as the fill (NaN).
    """
    scalars = []
    if temperature is not None:
        scalars.append(_Scalar("thetao", CMEMS_TEMPERATURE_ATTRS, temperature))
    if salinity is not None:
        scalars.append(_Scalar("so", CMEMS_SALINITY_ATTRS, salinity))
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
    return _write(
        path,
        layout,
        box,
        start,
        records,
        values,
        step,
        land,
        depths,
        member_dim,
        scalars,
        written,
    )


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
    temperature: ScalarField | None = None,
    salinity: ScalarField | None = None,
) -> Path:
    """Writes hourly currents as a HYCOM file (int16, scale 0.001) and returns its path.

    Arguments as ``write_cmems_currents``; longitude stored in 0..360. ``temperature`` and
    ``salinity`` are written as HYCOM's ``water_temp`` (degC) and ``salinity`` (psu), int16
    with scale 0.001 and offset 20.
    """
    hycom_packing = _Packing(fill=-30000, scale=0.001, offset=20.0)
    scalars = []
    if temperature is not None:
        scalars.append(_Scalar("water_temp", HYCOM_TEMPERATURE_ATTRS, temperature, hycom_packing))
    if salinity is not None:
        scalars.append(_Scalar("salinity", HYCOM_SALINITY_ATTRS, salinity, hycom_packing))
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
    return _write(
        path, layout, box, start, records, values, step, land, depths, member_dim, scalars
    )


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


def write_cmems_waves(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    wave_height: ScalarField,
    *,
    step: float = 1 / 12,
    land: Box | None = None,
    stokes: Field | None = None,
) -> Path:
    """Writes hourly significant wave heights (m) as a Copernicus Marine wave product's file
    (``VHM0`` float32 with a NaN fill, ``(time, latitude, longitude)``, longitude in
    -180..180) and returns its path. Arguments as ``write_cmems_currents``; ``stokes``: the
    surface Stokes drift (m/s, east and north), written as the product's ``VSDX``/``VSDY``
    float32 (CF's x/y standard names, x and y being east and north on its grid)."""
    layout = _Layout(
        names=("VSDX", "VSDY") if stokes is not None else (),
        attrs=(
            (
                {
                    "standard_name": "sea_surface_wave_stokes_drift_x_velocity",
                    "long_name": "Stokes drift U",
                    "units": "m s-1",
                },
                {
                    "standard_name": "sea_surface_wave_stokes_drift_y_velocity",
                    "long_name": "Stokes drift V",
                    "units": "m s-1",
                },
            )
            if stokes is not None
            else ()
        ),
        time_name="time",
        time_units="hours since 1950-01-01",
        lat_name="latitude",
        lon_name="longitude",
        lon_360=False,
        lat_descending=False,
        global_attrs={"Conventions": "CF-1.8", "title": "kelvane sample: CMEMS-like waves"},
    )
    attrs = {
        "standard_name": WAVE_HEIGHT_NAME,
        "long_name": "Spectral significant wave height (Hm0)",
        "units": "m",
    }
    scalars = [_Scalar("VHM0", attrs, wave_height)]
    return _write(path, layout, box, start, records, stokes, step, land, (), "number", scalars)


def write_era5_waves(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    wave_height: ScalarField,
    *,
    step: float = 0.5,
    land: Box | None = None,
    stokes: Field | None = None,
) -> Path:
    """Writes hourly significant wave heights (m) as a CDS ERA5 NetCDF file (``swh`` int16
    packed with the file's own scale and offset, no standard name, ``(valid_time, latitude,
    longitude)``, latitude descending, longitude in 0..360, on the 0.5 degree wave grid) and
    returns its path. ``stokes``: the surface Stokes drift (m/s, east and north), written as
    ERA5's ``ust``/``vst`` (packed likewise, no standard name, units ``m s**-1``)."""
    layout = _Layout(
        names=("ust", "vst") if stokes is not None else (),
        attrs=(
            (
                {"long_name": "U-component stokes drift", "units": "m s**-1"},
                {"long_name": "V-component stokes drift", "units": "m s**-1"},
            )
            if stokes is not None
            else ()
        ),
        packing=_Packing(fill=-32767),
        time_name="valid_time",
        time_units="seconds since 1970-01-01",
        lat_name="latitude",
        lon_name="longitude",
        lon_360=True,
        lat_descending=True,
        global_attrs={"Conventions": "CF-1.7", "title": "kelvane sample: ERA5-like waves"},
    )
    attrs = {"long_name": "Significant height of combined wind waves and swell", "units": "m"}
    scalars = [_Scalar("swh", attrs, wave_height, _Packing(fill=-32767))]
    return _write(path, layout, box, start, records, stokes, step, land, (), "number", scalars)


def write_ww3_waves(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    wave_height: ScalarField,
    *,
    step: float = 0.5,
    land: Box | None = None,
    stokes: Field | None = None,
) -> Path:
    """Writes hourly significant wave heights (m) as WAVEWATCH III's NetCDF output (``hs``
    int16 with scale 0.002, fill -32767 and valid range 0 to 32000 packed, ``(time, latitude,
    longitude)``, time in days since 1990-01-01, longitude in 0..360) and returns its path.
    ``stokes``: the surface Stokes drift (m/s, east and north), written as its ``uuss``/``vuss``
    (int16 with scale 0.0001, fill -32767)."""
    layout = _Layout(
        names=("uuss", "vuss") if stokes is not None else (),
        attrs=(
            (
                {
                    "standard_name": "eastward_surface_stokes_drift",
                    "long_name": "eastward surface stokes drift",
                    "globwave_name": "eastward_surface_stokes_drift",
                    "units": "m s-1",
                },
                {
                    "standard_name": "northward_surface_stokes_drift",
                    "long_name": "northward surface stokes drift",
                    "globwave_name": "northward_surface_stokes_drift",
                    "units": "m s-1",
                },
            )
            if stokes is not None
            else ()
        ),
        packing=_Packing(fill=-32767, scale=0.0001),
        time_name="time",
        time_units="days since 1990-01-01 00:00:00",
        lat_name="latitude",
        lon_name="longitude",
        lon_360=True,
        lat_descending=False,
        global_attrs={
            "Conventions": "CF-1.6",
            "title": "kelvane sample: WAVEWATCH III-like waves",
            "product_name": "ww3.nc",
        },
    )
    attrs = {
        "standard_name": WAVE_HEIGHT_NAME,
        "long_name": "significant height of wind and swell waves",
        "globwave_name": "significant_wave_height",
        "units": "m",
    }
    packing = _Packing(fill=-32767, scale=0.002, offset=0.0)
    scalars = [_Scalar("hs", attrs, wave_height, packing, valid=(0, 32000))]
    return _write(path, layout, box, start, records, stokes, step, land, (), "number", scalars)
