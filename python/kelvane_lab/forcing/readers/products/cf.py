"""CF generic NetCDF, CMEMS, HYCOM and NEMO files, and NetCDF winds (ERA5, WRF, GFS, CORDEX):
opened with netCDF4 through xarray, lazily, and searched by their CF attributes and these
names. Every NetCDF file (and every Dataset handed in) is opened here; other adapters add their
names to the search."""

import os

import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.normal_form import Source
from kelvane_lab.forcing.readers.products.base import Finder, Opened, Product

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
        # Lazily: nothing but the coordinates is read until the subset is chosen.
        ds = xr.open_dataset(label, engine="netcdf4", chunks=None, cache=False)
    except FileNotFoundError:
        raise ForcingError(f"{label}: no such file") from None
    except Exception as error:  # the backends raise OSError, ValueError, RuntimeError...
        first = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ForcingError(f"{label}: not a readable NetCDF file ({first})") from None
    return Opened(label, ds, True)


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
    },
    lat_names=("lat", "latitude", "nav_lat", "xlat", "gphit"),
    lon_names=("lon", "longitude", "nav_lon", "xlong", "glamt"),
    time_names=("time", "time_counter", "mt", "t"),
    depth_names=("depth", "deptht", "depthu", "depthv", "lev", "level", "z", "elevation"),
    claims=_claims,
    open=_open,
)
