"""The product families' adapters, and the names the shared steps search every file for.

``PRODUCTS`` lists the adapters: the first whose ``claims`` accepts a source opens it (GRIB by
its content, then every NetCDF file and Dataset by the CF adapter); the names of all of them
make the search of every file, the velocity pairs in this order. A new product family is a new
module here defining ``PRODUCT`` (``kelvane_lab.forcing.readers.products.base.Product``),
listed in ``PRODUCTS``.
"""

from typing import Literal

from kelvane_lab.forcing.readers.normal_form import Source
from kelvane_lab.forcing.readers.products import cf, croco, ensembles, grib, metno, nemo, roms
from kelvane_lab.forcing.readers.products.base import Opened, Product

__all__ = ["PRODUCTS", "Opened", "Product", "grid_names", "names", "product_for", "usual_names"]

PRODUCTS: tuple[Product, ...] = (
    grib.PRODUCT,
    cf.PRODUCT,
    roms.PRODUCT,
    croco.PRODUCT,
    nemo.PRODUCT,
    metno.PRODUCT,
    ensembles.PRODUCT,
)

NameField = Literal[
    "lat_names", "lon_names", "time_names", "depth_names", "member_names", "angle_names"
]


def names(field: NameField) -> tuple[str, ...]:
    """The names of one kind (``"lat_names"``...) of every adapter in ``PRODUCTS``, in order."""
    return tuple(dict.fromkeys(name for p in PRODUCTS for name in getattr(p, field)))


def usual_names(kind: str) -> tuple[tuple[str, str], ...]:
    """The (east, north) pairs of ``kind`` of every adapter, in the order they are tried when
    no standard_name matches."""
    return tuple(dict.fromkeys(pair for p in PRODUCTS for pair in p.velocity_names.get(kind, ())))


def grid_names(kind: str) -> tuple[tuple[str, str], ...]:
    """The (x, y) pairs of grid-relative components of ``kind`` of every adapter, tried after
    ``usual_names``."""
    return tuple(
        dict.fromkeys(pair for p in PRODUCTS for pair in p.grid_velocity_names.get(kind, ()))
    )


def product_for(source: Source) -> Product:
    """The adapter that opens ``source``: the first in ``PRODUCTS`` to claim it."""
    for product in PRODUCTS:
        if product.claims is not None and product.open is not None and product.claims(source):
            return product
    raise AssertionError("the CF adapter claims every source")
