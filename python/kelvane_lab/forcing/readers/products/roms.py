"""ROMS files: grid-relative velocities on a curvilinear grid, rotated to east and north by the
grid's ``angle`` (radians, or degrees by its units), on ``lat_rho``/``lon_rho``, along
``ocean_time`` and ``s_rho`` levels. They are NetCDF, opened by the CF adapter; this one adds
ROMS's names to the search, and the layout of its native output's C-grid: ``u`` on the
``(eta_u, xi_u)`` faces, ``v`` on the ``(eta_v, xi_v)`` faces, the grid (``lat_rho``,
``lon_rho``, ``angle``, ``mask_rho``/``mask_u``/``mask_v``) in the file or in a separate grid
file, which ``staggering`` brings to the rho points."""

from kelvane_lab.forcing.readers.products.base import CGrid, Product

__all__ = ["C_GRID", "PRODUCT"]

C_GRID = CGrid(
    u_dims=("eta_u", "xi_u"),
    v_dims=("eta_v", "xi_v"),
    lat=("lat_rho",),
    lon=("lon_rho",),
    centre="rho points",
    angle=("angle",),
    centre_mask=("mask_rho",),
    u_mask=("mask_u",),
    v_mask=("mask_v",),
    sigma_levels=("s_rho", "s_w"),
)

PRODUCT = Product(
    name="ROMS",
    lat_names=("lat_rho",),
    lon_names=("lon_rho",),
    time_names=("ocean_time",),
    depth_names=("s_rho",),
    angle_names=("angle",),
    c_grid=C_GRID,
)
