"""Ocean currents and winds from ocean-model and weather files, for drifting particles.

``open_forcing`` reads a product's NetCDF (or GRIB) files, in place and only the part a run
needs, into one normal form (``kelvane_lab.forcing.readers.normal_form`` states it);
``kelvane_lab.forcing.samples`` writes small files in the products' layouts. Both need the
analysis extra (xarray, netCDF4). ``coverage`` checks that a forcing covers a box and a time
window, ``grid`` puts it on a map's cells and ``drift`` follows it in time.
"""

from kelvane_lab.forcing.readers import ForcingError, ForcingWarning, open_forcing

__all__ = ["ForcingError", "ForcingWarning", "open_forcing"]
