"""GRIB samples of ERA5 and GFS winds, written with ecCodes (the grib extra)."""

from collections.abc import Sequence
from pathlib import Path

import numpy as np

from kelvane_lab.forcing.axes import as_time, wrap_longitude
from kelvane_lab.forcing.samples.fields import HOUR_NS, Box, Field, StrPath, grid_axis, uniform

__all__ = ["GFS_100M_FACTOR", "write_era5_grib_winds", "write_gfs_grib_winds"]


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
