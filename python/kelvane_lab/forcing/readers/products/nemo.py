"""NEMO's staggered output: the velocity along the grid's i axis in a grid_U file
(``vozocrtx`` or ``uo`` on ``(time_counter, depthu, y, x)``, with ``nav_lat``/``nav_lon`` of
the U points) and along its j axis in a grid_V file (``vomecrty`` or ``vo`` on
``(time_counter, depthv, y, x)``). Given together as sources, each grid_U file is paired with
the grid_V file of the same times and ``staggering`` brings both to the T points, on the T
grid of a grid_T or mesh_mask file given as the grid (``nav_lat``/``nav_lon``,
``gphit``/``glamt``; ``tmask``/``umask``/``vmask``), else on T points midway between the U
and the V points. Their components are along the grid's i and j axes (CF
``sea_water_x_velocity``/``_y_``). NEMO's files are NetCDF, opened by the CF adapter."""

from kelvane_lab.forcing.readers.products.base import CGrid, Product

__all__ = ["C_GRID", "PRODUCT"]

C_GRID = CGrid(
    u_dims=("y", "x"),
    v_dims=("y", "x"),
    lat=("gphit", "nav_lat"),
    lon=("glamt", "nav_lon"),
    centre="T points",
    centre_mask=("tmask",),
    u_mask=("umask",),
    v_mask=("vmask",),
    separate=True,
)

PRODUCT = Product(
    name="NEMO (grid_U and grid_V files)",
    velocity_names={"currents": (("vozocrtx", "vomecrty"), ("uo", "vo"), ("uoce", "voce"))},
    lat_names=("nav_lat",),
    lon_names=("nav_lon",),
    time_names=("time_counter",),
    depth_names=("deptht", "depthu", "depthv"),
    c_grid=C_GRID,
)
