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
