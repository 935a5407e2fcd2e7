"""Ensemble forecasts (ECMWF's and ERA5's ensembles, GEFS, CMEMS and others): files carrying
their forecast members along a dimension of one of these names, or any whose coordinate has the
CF ``standard_name`` ``realization`` (``MEMBER_STANDARD_NAME``). They are NetCDF or GRIB, opened
by those adapters; this one names the member dimension, which ``stacking`` keeps whole."""

from kelvane_lab.forcing.readers.products.base import Product

__all__ = ["MEMBER_STANDARD_NAME", "PRODUCT"]

MEMBER_STANDARD_NAME = "realization"

PRODUCT = Product(
    name="ensemble forecasts",
    member_names=("member", "realization", "number", "ensemble", "ens"),
)
