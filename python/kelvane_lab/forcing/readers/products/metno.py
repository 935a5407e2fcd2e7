"""MET Norway's model files (AROME/MEPS weather, NorKyst and Arctic ocean currents): on projected
grids (Lambert conformal, polar stereographic) with a CF ``grid_mapping``, their velocities
along the grid's axes. Their winds are named ``x_wind_10m``/``y_wind_10m`` (or ``x_wind``/
``y_wind``, standard names ``x_wind``/``y_wind``), their currents ``u``/``v`` with the standard
names ``x_sea_water_velocity``/``y_sea_water_velocity``. They are NetCDF, opened by the CF
adapter; this one adds the grid-relative names to the search."""

from kelvane_lab.forcing.readers.products.base import Product

__all__ = ["PRODUCT"]

PRODUCT = Product(
    name="MET Norway (AROME, MEPS, NorKyst)",
    grid_velocity_names={"winds": (("x_wind_10m", "y_wind_10m"), ("x_wind", "y_wind"))},
)
