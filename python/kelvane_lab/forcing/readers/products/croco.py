"""CROCO (and ROMS-AGRIF) history files: ROMS's C-grid with other dimension names, ``u`` on
``(time, s_rho, eta_rho, xi_u)`` and ``v`` on ``(time, s_rho, eta_v, xi_rho)``, the grid
(``lat_rho``, ``lon_rho``, ``angle``, the masks) usually in a separate ``*_grd.nc`` file, and
the time (``time`` or ``scrum_time``) in seconds since the start of the run with no date (the
date is given as ``time_origin``, see ``kelvane_lab.forcing.readers.time_origin``). They are
NetCDF, opened by the CF adapter; ``staggering`` brings them to the rho points."""

from kelvane_lab.forcing.readers.products.base import CGrid, Product
from kelvane_lab.forcing.readers.products.roms import C_GRID as ROMS_C_GRID

__all__ = ["C_GRID", "PRODUCT"]

C_GRID = CGrid(
    u_dims=("eta_rho", "xi_u"),
    v_dims=("eta_v", "xi_rho"),
    lat=ROMS_C_GRID.lat,
    lon=ROMS_C_GRID.lon,
    centre=ROMS_C_GRID.centre,
    angle=ROMS_C_GRID.angle,
    centre_mask=ROMS_C_GRID.centre_mask,
    u_mask=ROMS_C_GRID.u_mask,
    v_mask=ROMS_C_GRID.v_mask,
    sigma_levels=ROMS_C_GRID.sigma_levels,
)

PRODUCT = Product(
    name="CROCO",
    time_names=("scrum_time",),
    c_grid=C_GRID,
)
