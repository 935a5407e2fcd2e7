"""ROMS files: grid-relative velocities on a curvilinear grid, rotated to east and north by the
grid's ``angle`` (radians, or degrees by its units), on ``lat_rho``/``lon_rho``, along
``ocean_time`` and ``s_rho`` levels. They are NetCDF, opened by the CF adapter; this one adds
ROMS's names to the search."""

from kelvane_lab.forcing.readers.products.base import Product

__all__ = ["PRODUCT"]

PRODUCT = Product(
    name="ROMS",
    lat_names=("lat_rho",),
    lon_names=("lon_rho",),
    time_names=("ocean_time",),
    depth_names=("s_rho",),
    angle_names=("angle",),
)
