"""The normal form: what every product's files become, whichever product wrote them.

An ``xarray.Dataset``, loaded (no file stays open), with:

- dims ``(time, lat, lon)`` on a rectilinear grid: coordinate ``time`` datetime64[ns], strictly
  increasing, UTC (the files' times as decoded, without a time zone); ``lat`` float64
  ``degrees_north`` ascending; ``lon`` float64 ``degrees_east`` ascending, the westernmost in
  [-180, 180) and the others continuous from it (a grid crossing the 180th meridian goes past
  180). On a curvilinear grid (2-D latitude and longitude in the file, or a projected grid
  placed by its projection) the dims are ``(time, y, x)`` in the file's own order, with 2-D
  ``lat`` and ``lon`` coordinates on ``(y, x)`` (longitude continuous in the same way): nothing
  is regridded.
- with an ensemble forecast, a leading dim ``member`` (the forecast members in the file's
  order), its coordinate the file's member values with ``standard_name`` ``realization``; the
  attributes ``forecast_members`` (their number) and ``member_dimension`` (the dimension's name
  in the file) then say so.
- data variables ``eastward`` and ``northward``: float64, ``units`` ``m s-1``, true east and
  north (grid-relative components rotated by the grid's angle, ``rotation``), NaN on land and
  where the file holds its fill; ``standard_name`` ``eastward_sea_water_velocity``/
  ``northward_...`` for currents, ``eastward_wind``/``northward_wind`` for winds,
  ``sea_surface_wave_stokes_drift_eastward_velocity``/``..._northward_velocity`` for the
  surface Stokes drift of wave files (kind ``stokes``).
- attributes: ``kind`` (``currents`` or ``winds``); ``source_files``, ``source_variables``,
  ``source_frames`` and ``source_grids`` (``"; "``-joined, one entry per file used, in time
  order): a file's variables as ``"uo, vo"``, or ``"u, v rotated by angle"``, ``"x_wind_10m,
  y_wind_10m rotated by grid_mapping projection_lambert (lambert_conformal_conic)"``; its
  frame, ``east/north`` or ``"grid x/y (x_wind) rotated to east/north by ..."``
  (``kelvane_lab.forcing.readers.rotation``); what placed its grid, ``"latitude/longitude lat,
  lon"`` or ``"projection projection_stere (polar_stereographic) on X, Y"``
  (``kelvane_lab.forcing.readers.projection``); ``time_coverage_start``/``_end`` (the first
  and last time loaded, as numpy prints a datetime64[ns]); ``geospatial_lat_min``/``_max`` and
  ``geospatial_lon_min``/``_max`` of what was loaded (longitudes in [-180, 180)). Of files on
  a C-grid also ``staggering`` (how the velocities were brought to the cells' centres),
  ``vertical_level`` (the sigma level read) and ``grid_file`` (the grid file used), and of files
  whose times count from no date ``time_origin`` (the date given, as numpy prints it). A pair of
  NEMO grid_U and grid_V files is one entry of ``source_files``, ``"U.nc + V.nc"``.

A product's adapter (``kelvane_lab.forcing.readers.products``) opens its files and names its
variables and axes; the shared steps (``discovery``, ``units``, ``subsetting``, ``reading``,
``rotation``, ``joining``, ``stacking``) bring every product to this form, and
``kelvane_lab.forcing.coverage`` checks it covers what was asked for.
"""

import os
from datetime import datetime
from typing import Any

import numpy as np
import xarray as xr

from kelvane_lab.forcing.axes import wrap_longitude

__all__ = [
    "EARTH_FRAME",
    "EARTH_STANDARD_NAMES",
    "KINDS",
    "LATLON_GRID",
    "VELOCITY_UNITS",
    "Box",
    "Source",
    "StrPath",
    "TimeLike",
    "normal_form",
]

StrPath = str | os.PathLike[str]
Source = StrPath | xr.Dataset
# (south, north, west, east) in degrees; west and east in either longitude convention.
Box = tuple[float, float, float, float]
TimeLike = str | np.datetime64 | datetime

KINDS = ("currents", "winds", "stokes")
#: The ``source_frames`` entry of velocities read as true east and north.
EARTH_FRAME = "east/north"
#: The ``source_grids`` entry of a grid placed by its file's latitude and longitude.
LATLON_GRID = "latitude/longitude"
VELOCITY_UNITS = "m s-1"
EARTH_STANDARD_NAMES = {
    "currents": ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
    "winds": ("eastward_wind", "northward_wind"),
    # The surface Stokes drift of wave files (Copernicus Marine, WAVEWATCH III, ERA5).
    "stokes": (
        "sea_surface_wave_stokes_drift_eastward_velocity",
        "sea_surface_wave_stokes_drift_northward_velocity",
    ),
}


def normal_form(
    kind: str,
    times: np.ndarray,
    lat: np.ndarray,
    lon: np.ndarray,
    eastward: np.ndarray,
    northward: np.ndarray,
    source_files: list[str],
    source_variables: list[str],
    *,
    frames: list[str] | None = None,
    grids: list[str] | None = None,
) -> xr.Dataset:
    """The normal form of velocities ``(time, lat, lon)`` (or ``(time, y, x)`` with 2-D ``lat``
    and ``lon``) in m/s, read from ``source_files`` (their variables described in
    ``source_variables``, their frames in ``frames`` and what placed their grids in ``grids``,
    in the same order; by default east/north on their latitude and longitude)."""
    curvilinear = lat.ndim == 2
    dims = ("time", "y", "x") if curvilinear else ("time", "lat", "lon")
    coords: dict[str, Any] = {"time": ("time", times)}
    if curvilinear:
        coords["lat"] = (("y", "x"), lat)
        coords["lon"] = (("y", "x"), lon)
    else:
        coords["lat"] = ("lat", lat)
        coords["lon"] = ("lon", lon)
    standard = EARTH_STANDARD_NAMES[kind]
    result = xr.Dataset(
        {
            "eastward": (dims, eastward, {"units": VELOCITY_UNITS, "standard_name": standard[0]}),
            "northward": (
                dims,
                northward,
                {"units": VELOCITY_UNITS, "standard_name": standard[1]},
            ),
        },
        coords=coords,
    )
    result["lat"].attrs.update(units="degrees_north", standard_name="latitude")
    result["lon"].attrs.update(units="degrees_east", standard_name="longitude")
    result.attrs.update(
        kind=kind,
        source_files="; ".join(source_files),
        source_variables="; ".join(source_variables),
        source_frames="; ".join(
            frames if frames is not None else [EARTH_FRAME] * len(source_files)
        ),
        source_grids="; ".join(grids if grids is not None else [LATLON_GRID] * len(source_files)),
        time_coverage_start=str(times[0]),
        time_coverage_end=str(times[-1]),
        geospatial_lat_min=float(np.nanmin(lat)),
        geospatial_lat_max=float(np.nanmax(lat)),
        geospatial_lon_min=float(wrap_longitude(np.nanmin(lon))),
        geospatial_lon_max=float(wrap_longitude(np.nanmax(lon))),
    )
    return result
