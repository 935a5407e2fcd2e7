"""CF generic NetCDF, CMEMS, HYCOM and NEMO files, and NetCDF winds (ERA5, WRF, GFS, CORDEX):
opened with netCDF4 through xarray, lazily, and searched by their CF attributes and these
names. Every NetCDF file (and every Dataset handed in) is opened here; other adapters add their
names to the search."""

import os

import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.normal_form import Source
from kelvane_lab.forcing.readers.products.base import Finder, Opened, Product
from kelvane_lab.forcing.readers.validation import first_line

__all__ = ["PRODUCT"]


def _claims(source: Source) -> bool:
    return True


def _open(
    source: Source, index: int, kind: str, variables: tuple[str, str] | None, find: Finder
) -> Opened:
    if isinstance(source, xr.Dataset):
        label = source.encoding.get("source") or f"<Dataset #{index}>"
        return Opened(str(label), source, False)
    label = os.fspath(source)
    try:
        # Lazily: nothing is read until asked for, not even the coordinates (no index is
        # made of them), so that a long time axis is read only where its window lies.
        ds = xr.open_dataset(
            label, engine="netcdf4", chunks=None, cache=False, create_default_indexes=False
        )
        if _unsigned_spelled_otherwise(ds):
            ds.close()
            ds = _with_unsigned(label)
    except FileNotFoundError:
        raise ForcingError(f"{label}: no such file") from None
    except Exception as error:  # the backends raise OSError, ValueError, RuntimeError...
        raise ForcingError(f"{label}: not a readable NetCDF file ({first_line(error)})") from None
    return Opened(label, ds, True)


def _unsigned_spelled_otherwise(ds: xr.Dataset) -> bool:
    """Whether a variable's ``_Unsigned`` says "true" or "false" in another case or with
    spaces, which xarray, matching the lowercase word alone, leaves unapplied."""
    for var in ds.variables.values():
        value = var.encoding.get("_Unsigned")
        if not isinstance(value, str):
            continue
        word = value.strip().lower()
        if word in ("true", "false") and value != word:
            return True
    return False


def _with_unsigned(label: str) -> xr.Dataset:
    """The file decoded with its ``_Unsigned`` attributes as the lowercase words, lazily."""
    raw = xr.open_dataset(
        label,
        engine="netcdf4",
        chunks=None,
        cache=False,
        decode_cf=False,
        create_default_indexes=False,
    )
    for var in raw.variables.values():
        value = var.attrs.get("_Unsigned")
        if isinstance(value, str) and value.strip().lower() in ("true", "false"):
            var.attrs["_Unsigned"] = value.strip().lower()
    decoded = xr.decode_cf(raw)
    decoded.set_close(raw.close)
    return decoded


PRODUCT = Product(
    name="CF NetCDF (generic, CMEMS, HYCOM, NEMO; ERA5, WRF, GFS and CORDEX winds)",
    # The order of the search: the products' own names first, the generic ones last.
    velocity_names={
        "currents": (
            ("uo", "vo"),  # CMEMS
            ("water_u", "water_v"),  # HYCOM
            ("uoces", "voces"),  # NEMO
            ("vozocrtx", "vomecrty"),  # NEMO, older
            ("u", "v"),  # ROMS and others
            ("eastward_sea_water_velocity", "northward_sea_water_velocity"),
        ),
        "winds": (
            ("u10", "v10"),  # ERA5
            ("U10", "V10"),  # WRF
            ("UGRD", "VGRD"),  # GFS
            ("ugrd10m", "vgrd10m"),  # GFS through OPeNDAP
            ("uas", "vas"),  # CORDEX and CMIP
            ("eastward_wind", "northward_wind"),
            ("u", "v"),
        ),
        "stokes": (
            ("VSDX", "VSDY"),  # Copernicus Marine waves
            ("uuss", "vuss"),  # WAVEWATCH III
            ("ust", "vst"),  # ERA5
        ),
    },
    lat_names=("lat", "latitude", "nav_lat", "xlat", "gphit"),
    lon_names=("lon", "longitude", "nav_lon", "xlong", "glamt"),
    time_names=("time", "time_counter", "mt", "t"),
    depth_names=("depth", "deptht", "depthu", "depthv", "lev", "level", "z", "elevation"),
    claims=_claims,
    open=_open,
)
