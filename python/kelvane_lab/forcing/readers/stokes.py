"""The surface Stokes drift of wave files: whether they carry it, and reading it.

Wave products give the Stokes drift at the sea surface as two velocity components beside the
wave height: Copernicus Marine's wave products ``VSDX``/``VSDY`` (standard names
``sea_surface_wave_stokes_drift_x_velocity``/``_y_velocity``, on latitude/longitude grids where
x and y are east and north), WAVEWATCH III ``uuss``/``vuss`` and ERA5 ``ust``/``vst``. They are
velocities like the currents and winds and are read as those are, by ``open_forcing`` with the
kind ``"stokes"``: found by their standard names, then by these names (``products.cf``), with the
same checks of their values (none faster than ``validation.STOKES_LIMIT``), the same box, window
and joining along time; their normal form names them
``sea_surface_wave_stokes_drift_eastward_velocity``/``_northward_velocity``. They are read from
NetCDF files only, as the wave height is.
"""

from __future__ import annotations

import os
from collections.abc import Sequence

import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import find_variables
from kelvane_lab.forcing.readers.normal_form import EARTH_STANDARD_NAMES, Source
from kelvane_lab.forcing.readers.products import product_for
from kelvane_lab.forcing.readers.products.grib import PRODUCT as GRIB
from kelvane_lab.forcing.readers.rotation import GRID_STANDARD_NAMES
from kelvane_lab.forcing.readers.validation import check_regular_file, quiet, read_errors

__all__ = ["STOKES", "carries_stokes", "stokes_in"]

#: The kind of ``open_forcing`` that reads the Stokes drift of wave files.
STOKES = "stokes"


def stokes_in(ds: xr.Dataset, label: str) -> tuple[str, str] | None:
    """The (east, north) Stokes drift variables of an opened wave file, None when it has none.
    Raises ForcingError for a file holding one component of a pair without the other."""
    try:
        east, north, _ = find_variables(ds, label, STOKES, None)
    except ForcingError:
        pass
    else:
        return east, north
    pairs = [EARTH_STANDARD_NAMES[STOKES], *GRID_STANDARD_NAMES[STOKES]]
    for name in ds.data_vars:
        standard = ds[name].attrs.get("standard_name")
        for pair in pairs:
            if standard in pair:
                other = pair[1 - pair.index(standard)]
                raise ForcingError(
                    f"{label}: {name} ({standard}) has no partner ({other}): the Stokes drift "
                    "needs both components"
                )
    return None


def carries_stokes(sources: Source | Sequence[Source]) -> bool:
    """Whether every one of ``sources`` (wave files) carries the Stokes drift (False when none
    does; a GRIB file carries none that is read). Raises ForcingError naming the first that
    lacks it when others carry it, or a file that cannot be opened."""
    if isinstance(sources, str | os.PathLike | xr.Dataset):
        sources = [sources]
    found: list[tuple[str, bool]] = []
    with quiet():
        for index, source in enumerate(sources):
            label = f"<Dataset #{index}>" if isinstance(source, xr.Dataset) else os.fspath(source)
            if not isinstance(source, xr.Dataset):
                check_regular_file(label)
            with read_errors(label, "its variables"):
                product = product_for(source)
                if product is GRIB:
                    found.append((label, False))
                    continue
                assert product.open is not None
                opened = product.open(source, index, STOKES, None, find_variables)
                try:
                    found.append((opened.label, stokes_in(opened.ds, opened.label) is not None))
                finally:
                    if opened.owned:
                        opened.ds.close()
    carrying = [label for label, has in found if has]
    if carrying and len(carrying) < len(found):
        lacking = next(label for label, has in found if not has)
        raise ForcingError(
            f"{lacking}: holds no Stokes drift, which {carrying[0]} holds: give wave files that "
            "all carry it, or none"
        )
    return bool(carrying)
