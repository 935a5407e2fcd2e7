"""Ocean currents and winds from ocean-model and weather files, for drifting particles.

``open_forcing`` reads a product's NetCDF files, in place and only the part a run needs, into
one normal form (see ``kelvane_lab.forcing.readers``); ``kelvane_lab.forcing.samples`` writes
small files in the products' layouts. Both need the analysis extra (xarray, netCDF4).
"""

from kelvane_lab.forcing.readers import ForcingError, open_forcing

__all__ = ["ForcingError", "open_forcing"]
