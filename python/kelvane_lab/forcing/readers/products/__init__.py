"""The product families' adapters, and the names the shared steps search every file for.

``PRODUCTS`` lists the adapters: the first whose ``claims`` accepts a source opens it (GRIB by
its content, then every NetCDF file and Dataset by the CF adapter); the names of all of them
make the search of every file, the velocity pairs in this order. A new product family is a new
module here defining ``PRODUCT`` (``kelvane_lab.forcing.readers.products.base.Product``),
listed in ``PRODUCTS``.
"""

from kelvane_lab.forcing.readers.normal_form import KINDS, Source
from kelvane_lab.forcing.readers.products import cf, ensembles, grib, roms
from kelvane_lab.forcing.readers.products.base import Opened, Product

__all__ = [
    "ANGLE_NAMES",
    "DEPTH_NAMES",
    "LAT_NAMES",
    "LON_NAMES",
    "MEMBER_NAMES",
    "PRODUCTS",
    "TIME_NAMES",
    "USUAL_NAMES",
    "Opened",
    "Product",
    "product_for",
]

PRODUCTS: tuple[Product, ...] = (grib.PRODUCT, cf.PRODUCT, roms.PRODUCT, ensembles.PRODUCT)


def _joined(names: list[tuple[str, ...]]) -> tuple[str, ...]:
    return tuple(dict.fromkeys(name for group in names for name in group))


LAT_NAMES = _joined([p.lat_names for p in PRODUCTS])
LON_NAMES = _joined([p.lon_names for p in PRODUCTS])
TIME_NAMES = _joined([p.time_names for p in PRODUCTS])
DEPTH_NAMES = _joined([p.depth_names for p in PRODUCTS])
MEMBER_NAMES = _joined([p.member_names for p in PRODUCTS])
ANGLE_NAMES = _joined([p.angle_names for p in PRODUCTS])
# Tried in this order when no standard_name matches.
USUAL_NAMES: dict[str, tuple[tuple[str, str], ...]] = {
    kind: tuple(dict.fromkeys(pair for p in PRODUCTS for pair in p.velocity_names.get(kind, ())))
    for kind in KINDS
}


def product_for(source: Source) -> Product:
    """The adapter that opens ``source``: the first in ``PRODUCTS`` to claim it."""
    for product in PRODUCTS:
        if product.claims is not None and product.open is not None and product.claims(source):
            return product
    raise AssertionError("the CF adapter claims every source")
