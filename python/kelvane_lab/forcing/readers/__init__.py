"""Currents and winds read from ocean-model and weather files, as they are, into one normal form.

``open_forcing`` finds the two horizontal velocity components, the axes and the units of a
product's files by their CF attributes and the products' usual names, loads only the box and
the time window a run needs, and returns them in the normal form that ``normal_form`` states
(dims ``(time, lat, lon)`` or ``(time, y, x)``, an optional leading ``member``; ``eastward`` and
``northward`` in m/s; the files, variables and coverage as attributes).

Each product family has an adapter in ``products`` (CF NetCDF with CMEMS, HYCOM and NEMO;
ROMS; CROCO; NEMO's grid_U and grid_V files; MET Norway; GRIB ERA5 and GFS; ensemble
forecasts): how its files are opened, what it names its variables and axes, and where it puts a
C-grid's parts. The steps every product shares each have a module: ``time_origin`` (a date for
times counted from none), ``staggering`` (velocities on a C-grid's faces averaged to the cells'
centres, NEMO's U and V files paired), ``discovery`` (the velocities by CF ``standard_name``,
then by the products' names, and the axes), ``units``, ``projection`` (a CF grid mapping through
pyproj: a projected grid placed by its projection coordinates), ``subsetting`` (the box and the
time window), ``reading``, ``rotation`` (grid-relative components to east and north, by the
grid's angle, its grid mapping or its grid lines), ``joining`` (several files along time) and
``stacking`` (an ensemble forecast's members). Whether the files cover the box and the window is
checked once,
by ``kelvane_lab.forcing.coverage``.

Every fault of the input is a ``ForcingError`` with a one-line message naming the file; a file
read as asked that says something odd (latitudes and longitudes off its projection) gives a
``ForcingWarning``, one line naming the file.
"""

from kelvane_lab.forcing.errors import ForcingError, ForcingWarning
from kelvane_lab.forcing.readers.normal_form import KINDS, Box, Source, StrPath, TimeLike
from kelvane_lab.forcing.readers.opening import MARGIN, open_forcing

__all__ = [
    "KINDS",
    "MARGIN",
    "Box",
    "ForcingError",
    "ForcingWarning",
    "Source",
    "StrPath",
    "TimeLike",
    "open_forcing",
]
