"""What a product's adapter is: how its files are opened and what it calls its variables and axes.

An adapter module defines one ``Product``. Its ``claims``/``open`` pair, when it has one, opens
the files it recognises (the first adapter in ``PRODUCTS`` that claims a source opens it); its
names join the search that the shared steps make in every file, so that a file is read whatever
product wrote it.
"""

from collections.abc import Callable, Mapping
from dataclasses import dataclass, field

import xarray as xr

from kelvane_lab.forcing.readers.normal_form import Source

__all__ = ["CGrid", "Finder", "Opened", "Product"]


@dataclass(frozen=True)
class Opened:
    """A source opened: its name in messages, its Dataset (lazy when read from a file) and
    whether the readers close it when done (not a Dataset handed in)."""

    label: str
    ds: xr.Dataset
    owned: bool


#: The search for a file's velocities, which an adapter that must pick its velocities before it
#: can make one Dataset (GRIB) is handed: ``find(ds, label, kind, variables)`` gives (east,
#: north, cue), ``cue`` saying why the pair is grid-relative (None: east and north). Raises
#: ForcingError when none are found.
Finder = Callable[[xr.Dataset, str, str, tuple[str, str] | None], tuple[str, str, str | None]]


@dataclass(frozen=True)
class CGrid:
    """Where a product's files put the parts of an Arakawa C-grid, which
    ``kelvane_lab.forcing.readers.staggering`` brings to the cells' centres.

    ``u_dims``/``v_dims``: the (y, x) dims of the u and v faces (u between two centres along
    x, v between two along y). ``lat``/``lon``: the names of the centres' latitude and longitude
    (in a grid file, or in the velocities' file), ``angle`` those of the angle from east to the
    grid's x axis, ``centre_mask``/``u_mask``/``v_mask`` those of the land masks (0 on land).
    ``sigma_levels``: level dims of terrain-following (sigma) levels, of which the highest (the
    surface) is read. ``separate``: u and v are in separate files (NEMO's grid_U and grid_V),
    paired by their times. ``centre``: what the centres are called, in messages.
    """

    u_dims: tuple[str, str]
    v_dims: tuple[str, str]
    lat: tuple[str, ...]
    lon: tuple[str, ...]
    centre: str
    angle: tuple[str, ...] = ()
    centre_mask: tuple[str, ...] = ()
    u_mask: tuple[str, ...] = ()
    v_mask: tuple[str, ...] = ()
    sigma_levels: tuple[str, ...] = ()
    separate: bool = False


@dataclass(frozen=True)
class Product:
    """A product family's adapter.

    ``velocity_names``: by kind, the (east, north) pairs the family's files use, tried in
    order when no CF standard name tells; ``grid_velocity_names`` the (x, y) pairs of
    grid-relative components, tried after them (``rotation`` turns them). The axis names
    (``lat_names``...) are those of the family's files, lowercase; ``angle_names`` those of a
    grid's rotation angle; ``member_names`` those of a dimension along ensemble members;
    ``c_grid`` where the family puts its velocities on a C-grid, when it does. ``claims(source)``
    tells
    whether the adapter opens ``source`` (it may raise ForcingError for a file that claims to be
    the family's and is not), ``open(source, index, kind, variables, find)`` opens it.
    """

    name: str
    velocity_names: Mapping[str, tuple[tuple[str, str], ...]] = field(default_factory=dict)
    grid_velocity_names: Mapping[str, tuple[tuple[str, str], ...]] = field(default_factory=dict)
    lat_names: tuple[str, ...] = ()
    lon_names: tuple[str, ...] = ()
    time_names: tuple[str, ...] = ()
    depth_names: tuple[str, ...] = ()
    member_names: tuple[str, ...] = ()
    angle_names: tuple[str, ...] = ()
    c_grid: CGrid | None = None
    claims: Callable[[Source], bool] | None = None
    open: Callable[[Source, int, str, tuple[str, str] | None, Finder], Opened] | None = None
