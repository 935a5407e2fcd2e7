"""Samples on projected grids as MET Norway lays them out: ocean currents on a polar
stereographic grid (NorKyst, Arctic; ROMS-derived) and 10 m winds on a Lambert conformal grid
(AROME, MEPS), with their velocities along the grid's axes.

Both grids are square in projection coordinates, ``spacing`` metres apart, spanning the box
(every point of the box's edges lies inside the grid, and a cell more). The files hold the
grid-relative components of an analytic east/north ``Field``: each point's east/north turned by
the angle from east to the projection's x axis, worked out from the projection's own formulas
(polar stereographic: ``-(lon - straight_vertical_longitude_from_pole)``; Lambert conformal
tangent at ``standard_parallel``: ``-sin(standard_parallel) * (lon - central meridian)``), so
that a reader's rotation can be checked against them. The 2-D latitude and longitude written
beside the projection coordinates are the projection's (pyproj), optionally moved
``latlon_offset`` metres north of it, as a product's single-precision or differently computed
latitudes and longitudes are; ``grid_mapping=False`` leaves the grid mapping out.
"""

import math
from pathlib import Path
from typing import Any

import netCDF4
import numpy as np

from kelvane_lab.forcing.samples.fields import Box, Field, StrPath, time_values, uniform
from kelvane_lab.forcing.samples.gridded import DEEP_LEVEL_FACTOR

__all__ = [
    "LAMBERT_PROJECTION",
    "POLAR_STEREOGRAPHIC_PROJECTION",
    "write_lambert_winds",
    "write_polar_stereographic_currents",
]

#: NorKyst800's grid mapping (polar stereographic on WGS84, true at 60 N, straight meridian 70 E).
POLAR_STEREOGRAPHIC_PROJECTION: dict[str, Any] = {
    "grid_mapping_name": "polar_stereographic",
    "straight_vertical_longitude_from_pole": 70.0,
    "latitude_of_projection_origin": 90.0,
    "standard_parallel": 60.0,
    "false_easting": 3192800.0,
    "false_northing": 1784000.0,
    "semi_major_axis": 6378137.0,
    "inverse_flattening": 298.257223563,
}
#: MEPS's grid mapping (Lambert conformal, tangent at 63.3 N, central meridian 15 E, a sphere).
LAMBERT_PROJECTION: dict[str, Any] = {
    "grid_mapping_name": "lambert_conformal_conic",
    "standard_parallel": [63.3, 63.3],
    "longitude_of_central_meridian": 15.0,
    "latitude_of_projection_origin": 63.3,
    "earth_radius": 6371000.0,
}
METRES_PER_DEGREE_LAT = 2 * math.pi * 6_371_008.8 / 360


def _proj4(projection: dict[str, Any]) -> str:
    """The ``proj4`` attribute MET Norway writes beside the CF parameters."""
    if projection["grid_mapping_name"] == "polar_stereographic":
        return (
            f"+proj=stere +ellps=WGS84 +lat_0={projection['latitude_of_projection_origin']} "
            f"+lat_ts={projection['standard_parallel']} "
            f"+lon_0={projection['straight_vertical_longitude_from_pole']} "
            f"+x_0={projection['false_easting']} +y_0={projection['false_northing']}"
        )
    parallels = projection["standard_parallel"]
    return (
        f"+proj=lcc +lat_0={projection['latitude_of_projection_origin']} "
        f"+lon_0={projection['longitude_of_central_meridian']} +lat_1={parallels[0]} "
        f"+lat_2={parallels[1]} +no_defs +R={projection['earth_radius']:.4g}"
    )


def _x_axis_angle(projection: dict[str, Any], lon: np.ndarray) -> np.ndarray:
    """Radians from east to the projection's x axis at longitudes ``lon``, by its formula."""
    if projection["grid_mapping_name"] == "polar_stereographic":
        if projection["latitude_of_projection_origin"] != 90.0:
            raise ValueError("only the north polar stereographic projection is written")
        central = projection["straight_vertical_longitude_from_pole"]
        cone = 1.0
    else:
        first, second = projection["standard_parallel"]
        if first != second:
            raise ValueError("only a Lambert conformal projection tangent at one parallel")
        central = projection["longitude_of_central_meridian"]
        cone = math.sin(math.radians(first))
    turned = (np.asarray(lon) - central + 180.0) % 360.0 - 180.0
    angle: np.ndarray = -np.radians(cone * turned)
    return angle


def _grid(
    projection: dict[str, Any], box: Box, spacing: float
) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """Projection coordinates (x, y) in metres spanning ``box``, and every point's latitude and
    longitude ``(y, x)``."""
    from pyproj import Transformer

    from kelvane_lab.forcing.readers.projection import crs_of

    if not spacing > 0:
        raise ValueError(f"spacing must be a positive number of metres, got {spacing}")
    south, north, west, east = (float(v) for v in box)
    if not (south < north and west < east):
        raise ValueError(f"box must be (south, north, west, east), got {box!r}")
    crs = crs_of(projection)
    forward = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    edge = np.linspace(0.0, 1.0, 65)
    lons = np.concatenate([west + (east - west) * edge, np.full(65, east)])
    lons = np.concatenate([lons, east - (east - west) * edge, np.full(65, west)])
    lats = np.concatenate([np.full(65, south), south + (north - south) * edge])
    lats = np.concatenate([lats, np.full(65, north), north - (north - south) * edge])
    bx, by = forward.transform(lons, lats)
    x = spacing * np.arange(math.floor(min(bx) / spacing) - 1, math.ceil(max(bx) / spacing) + 2)
    y = spacing * np.arange(math.floor(min(by) / spacing) - 1, math.ceil(max(by) / spacing) + 2)
    grid_x, grid_y = np.meshgrid(x, y)
    lon, lat = forward.transform(grid_x, grid_y, direction="INVERSE")
    return x, y, np.asarray(lat), np.asarray(lon)


def _grid_relative(
    values: Field, projection: dict[str, Any], k: int, lat: np.ndarray, lon: np.ndarray
) -> tuple[np.ndarray, np.ndarray]:
    """Record ``k`` of ``values`` as components along the projection's x and y axes."""
    east, north = (
        np.broadcast_to(c, lat.shape) for c in values(np.full(lat.shape, float(k)), lat, lon)
    )
    angle = _x_axis_angle(projection, lon)
    cos, sin = np.cos(angle), np.sin(angle)
    return east * cos + north * sin, -east * sin + north * cos


def _stored_latlon(
    lat: np.ndarray, lon: np.ndarray, offset: float
) -> tuple[np.ndarray, np.ndarray]:
    """The latitude and longitude a file stores: the projection's, ``offset`` metres north."""
    return lat + offset / METRES_PER_DEGREE_LAT, lon


def write_polar_stereographic_currents(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    spacing: float = 2500.0,
    depths: tuple[float, ...] | None = (0.0, 3.0, 10.0),
    projection: dict[str, Any] | None = None,
    latlon_offset: float = 0.0,
    latlon_dtype: str = "f4",
    grid_mapping: bool = True,
) -> Path:
    """Writes hourly currents on a polar stereographic grid as MET Norway's NorKyst and Arctic
    files have them, and returns its path.

    Dims ``(time, depth, Y, X)`` (``(time, Y, X)`` with ``depths=None``); ``X``/``Y`` the
    projection coordinates in metres (``projection_x_coordinate``/``_y_``); ``lat``/``lon``
    2-D, ``latlon_dtype`` (single precision by default); the grid mapping ``projection_stere``
    (``projection``, default ``POLAR_STEREOGRAPHIC_PROJECTION``, with its ``proj4``); ``u``/``v``
    float32 with ``standard_name`` ``x_sea_water_velocity``/``y_sea_water_velocity``, their
    ``grid_mapping`` and a fill value, the grid-relative components of ``values`` (default
    ``uniform()``) at the surface, scaled by ``DEEP_LEVEL_FACTOR`` deeper down.
    """
    projection = dict(projection or POLAR_STEREOGRAPHIC_PROJECTION)
    values = values if values is not None else uniform()
    x, y, lat, lon = _grid(projection, box, spacing)
    stored_lat, stored_lon = _stored_latlon(lat, lon, latlon_offset)
    times = time_values(start, records, "seconds since 1970-01-01 00:00:00")
    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts(
            {
                "Conventions": "CF-1.6",
                "title": "kelvane sample: NorKyst-like currents on a polar stereographic grid",
                "institution": "Norwegian Meteorological Institute",
            }
        )
        nc.createDimension("time", None)
        dims: tuple[str, ...] = ("time",)
        if depths is not None:
            nc.createDimension("depth", len(depths))
            depth = nc.createVariable("depth", "f8", ("depth",))
            depth.setncatts(
                {
                    "long_name": "depth",
                    "standard_name": "depth",
                    "units": "meter",
                    "positive": "down",
                }
            )
            depth[:] = np.asarray(depths, dtype=np.float64)
            dims += ("depth",)
        nc.createDimension("Y", y.size)
        nc.createDimension("X", x.size)
        dims += ("Y", "X")
        time_var = nc.createVariable("time", "f8", ("time",))
        time_var.setncatts(
            {
                "long_name": "time",
                "standard_name": "time",
                "units": "seconds since 1970-01-01 00:00:00",
                "calendar": "standard",
            }
        )
        time_var[:] = times
        for name, axis, standard_name in (
            ("X", x, "projection_x_coordinate"),
            ("Y", y, "projection_y_coordinate"),
        ):
            coordinate = nc.createVariable(name, "f8", (name,))
            coordinate.setncatts({"units": "meter", "standard_name": standard_name, "axis": name})
            coordinate[:] = axis
        if grid_mapping:
            mapping = nc.createVariable("projection_stere", "i4")
            mapping.setncatts({**projection, "proj4": _proj4(projection)})
        for name, array, attrs in (
            ("lat", stored_lat, {"long_name": "latitude", "standard_name": "latitude"}),
            ("lon", stored_lon, {"long_name": "longitude", "standard_name": "longitude"}),
        ):
            variable = nc.createVariable(name, latlon_dtype, ("Y", "X"))
            units = "degrees_north" if name == "lat" else "degrees_east"
            variable.setncatts({**attrs, "units": units})
            variable[:] = array
        created = []
        for name, standard_name, long_name in (
            ("u", "x_sea_water_velocity", "velocity component in x direction"),
            ("v", "y_sea_water_velocity", "velocity component in y direction"),
        ):
            variable = nc.createVariable(
                name, "f4", dims, fill_value=np.float32(-32768.0), zlib=True
            )
            attrs = {
                "long_name": long_name,
                "standard_name": standard_name,
                "units": "meter second-1",
                "coordinates": "lat lon",
            }
            if grid_mapping:
                attrs["grid_mapping"] = "projection_stere"
            variable.setncatts(attrs)
            created.append(variable)
        for k in range(records):
            for variable, component in zip(
                created, _grid_relative(values, projection, k, lat, lon), strict=True
            ):
                if depths is None:
                    variable[k] = component
                else:
                    for level in range(len(depths)):
                        variable[k, level] = component * (1.0 if level == 0 else DEEP_LEVEL_FACTOR)
    return path


def write_lambert_winds(
    path: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    spacing: float = 2500.0,
    projection: dict[str, Any] | None = None,
    latlon_offset: float = 0.0,
    latlon_dtype: str = "f8",
    grid_mapping: bool = True,
) -> Path:
    """Writes hourly 10 m winds on a Lambert conformal grid as MET Norway's AROME and MEPS files
    have them, and returns its path.

    Dims ``(time, height1, y, x)``, ``height1`` the one height of 10 m; ``x``/``y`` the
    projection coordinates in metres; ``latitude``/``longitude`` 2-D (``latlon_dtype``); the
    grid mapping ``projection_lambert`` (``projection``, default ``LAMBERT_PROJECTION``, with its
    ``proj4``); ``x_wind_10m``/``y_wind_10m`` float32 with ``standard_name`` ``x_wind``/
    ``y_wind``, their ``grid_mapping``, the grid-relative components of ``values`` (default
    ``uniform()``); a scalar ``forecast_reference_time``.
    """
    projection = dict(projection or LAMBERT_PROJECTION)
    values = values if values is not None else uniform()
    x, y, lat, lon = _grid(projection, box, spacing)
    stored_lat, stored_lon = _stored_latlon(lat, lon, latlon_offset)
    units = "seconds since 1970-01-01 00:00:00 +00:00"
    times = time_values(start, records, "seconds since 1970-01-01 00:00:00")
    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts(
            {
                "Conventions": "CF-1.6, ACDD-1.3",
                "title": "kelvane sample: MEPS-like 10 m winds on a Lambert conformal grid",
                "institution": "Norwegian Meteorological Institute",
            }
        )
        nc.createDimension("time", None)
        nc.createDimension("height1", 1)
        nc.createDimension("y", y.size)
        nc.createDimension("x", x.size)
        time_var = nc.createVariable("time", "f8", ("time",))
        time_var.setncatts({"long_name": "time", "standard_name": "time", "units": units})
        time_var[:] = times
        reference = nc.createVariable("forecast_reference_time", "f8")
        reference.setncatts(
            {"units": units, "standard_name": "forecast_reference_time", "long_name": "forecast"}
        )
        reference.assignValue(times[0])
        height = nc.createVariable("height1", "f8", ("height1",))
        height.setncatts(
            {
                "units": "m",
                "long_name": "height above ground",
                "positive": "up",
                "standard_name": "height",
            }
        )
        height[:] = [10.0]
        for name, axis, standard_name in (
            ("x", x, "projection_x_coordinate"),
            ("y", y, "projection_y_coordinate"),
        ):
            coordinate = nc.createVariable(name, "f8", (name,))
            coordinate.setncatts(
                {
                    "units": "m",
                    "standard_name": standard_name,
                    "long_name": f"{name}-coordinate in Cartesian system",
                }
            )
            coordinate[:] = axis
        if grid_mapping:
            mapping = nc.createVariable("projection_lambert", "i4")
            mapping.setncatts({**projection, "proj4": _proj4(projection)})
        for name, array in (("latitude", stored_lat), ("longitude", stored_lon)):
            variable = nc.createVariable(name, latlon_dtype, ("y", "x"))
            units_of = "degree_north" if name == "latitude" else "degree_east"
            variable.setncatts({"units": units_of, "long_name": name, "standard_name": name})
            variable[:] = array
        created = []
        for name, standard_name in (("x_wind_10m", "x_wind"), ("y_wind_10m", "y_wind")):
            variable = nc.createVariable(
                name,
                "f4",
                ("time", "height1", "y", "x"),
                fill_value=np.float32(9.96921e36),
                zlib=True,
            )
            attrs = {
                "long_name": f"10 metre wind ({name[0]})",
                "standard_name": standard_name,
                "units": "m/s",
                "coordinates": "longitude latitude",
            }
            if grid_mapping:
                attrs["grid_mapping"] = "projection_lambert"
            variable.setncatts(attrs)
            created.append(variable)
        for k in range(records):
            for variable, component in zip(
                created, _grid_relative(values, projection, k, lat, lon), strict=True
            ):
                variable[k, 0] = component
    return path
