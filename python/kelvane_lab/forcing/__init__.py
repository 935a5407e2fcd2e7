"""Ocean currents and winds from ocean-model and weather files, for drifting particles.

``open_forcing`` reads a product's NetCDF (or GRIB) files, in place and only the part a run
needs, into one normal form (``kelvane_lab.forcing.readers.normal_form`` states it);
``kelvane_lab.forcing.samples`` writes small files in the products' layouts. Both need the
analysis extra (xarray, netCDF4). ``coverage`` checks that a forcing covers a box and a time
window, ``grid`` puts it on a map's cells and ``drift`` follows it in time.

Importing the package (or its modules that need no reader, such as ``errors``) does not import
the readers or xarray: ``open_forcing`` imports them when first looked up.
"""

from typing import TYPE_CHECKING

from kelvane_lab.forcing.errors import ForcingError, ForcingWarning

if TYPE_CHECKING:
    from kelvane_lab.forcing.readers import open_forcing

__all__ = ["ForcingError", "ForcingWarning", "open_forcing"]


def __getattr__(name: str) -> object:
    if name == "open_forcing":
        from kelvane_lab.forcing.readers import open_forcing

        return open_forcing
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
