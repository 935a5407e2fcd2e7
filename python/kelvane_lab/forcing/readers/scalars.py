"""Scalar fields of forcing files: the significant wave height of wave files, and the sea-water
temperature and salinity that currents files carry beside their velocities.

``open_scalar`` reads one ``QUANTITIES`` entry from NetCDF files as ``open_forcing`` reads
velocities: the same adapters open the files (a GRIB file is refused), the same steps date
them, place their grids, choose the box's part and the window's records (the level nearest
the surface of a file with depth or sigma levels) and join several files along time, and the
same faults are refused. Its normal form is that of ``normal_form`` with one data variable,
``value``, in place of ``eastward``/``northward``: float64 in the quantity's unit (m, K or
PSU), NaN on land and fill, with its CF ``standard_name``; the attributes are those of the
velocities' normal form (``kind`` the quantity's name, ``source_variables`` the variable read).

The values are checked as the velocities are (``validation``): values outside the variable's
valid range are missing; ±inf, values beyond the quantity's range
(``kelvane_lab.forcing.seawater``), a field all NaN over the box and window or a record all NaN
where others have values are refused. A forecast member dimension is refused: these fields are
read from files without one. ``carried`` tells whether files carry a quantity at all (the
currents' temperature and salinity, taken when every currents file has them).
"""

from __future__ import annotations

import os
from collections.abc import Hashable, Sequence
from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import Described, locate_grid, locate_records
from kelvane_lab.forcing.readers.joining import window_records
from kelvane_lab.forcing.readers.memory import check_read, out_of_memory
from kelvane_lab.forcing.readers.normal_form import LATLON_GRID, Box, Source, TimeLike
from kelvane_lab.forcing.readers.opening import MARGIN
from kelvane_lab.forcing.readers.products import Opened, product_for
from kelvane_lab.forcing.readers.products.grib import PRODUCT as GRIB
from kelvane_lab.forcing.readers.projection import grid_mapping_of
from kelvane_lab.forcing.readers.subsetting import (
    Space,
    as_box,
    as_window_time,
    read_block,
    space,
)
from kelvane_lab.forcing.readers.time_origin import dated
from kelvane_lab.forcing.readers.units import units_of
from kelvane_lab.forcing.readers.validation import (
    check_regular_file,
    check_velocity,
    located,
    quiet,
    read_errors,
    same_grid,
    shown,
    valid_bounds,
)
from kelvane_lab.forcing.seawater import (
    KELVIN,
    SALINITY_RANGE,
    TEMPERATURE_RANGE,
    WAVE_HEIGHT_LIMIT,
)

__all__ = ["QUANTITIES", "Quantity", "carried", "find_scalar", "open_scalar"]


@dataclass(frozen=True)
class Quantity:
    """A scalar field of forcing files.

    ``standard_names``: the CF standard names it is found by, first; ``names``: the products'
    variable names, tried after them (CMEMS, HYCOM, ROMS, NEMO, WAVEWATCH III, ERA5...).
    ``units``: by the file's units (lowercased, underscores as spaces, as
    ``units.units_of`` gives them) the (factor, offset) that turn a value into ``unit``;
    ``no_units``: the unit taken when a variable has none (None: refused). ``low``/``high``:
    the values (in ``unit``) that can be right; ``what``: the quantity in messages.
    """

    name: str
    what: str
    standard_name: str
    standard_names: tuple[str, ...]
    names: tuple[str, ...]
    unit: str
    units: dict[str, tuple[float, float]]
    low: float
    high: float
    no_units: str | None = None


_METRES = dict.fromkeys(("m", "meter", "meters", "metre", "metres"), (1.0, 0.0))
_CELSIUS = dict.fromkeys(
    (
        "degc",
        "deg c",
        "degree c",
        "degrees c",
        "degreec",
        "degreesc",
        "celsius",
        "degree celsius",
        "degrees celsius",
        "°c",
        "c",
    ),
    (1.0, KELVIN),
)
_KELVIN = dict.fromkeys(("k", "kelvin", "kelvins", "degk", "deg k", "degrees k"), (1.0, 0.0))
_PSU = dict.fromkeys(
    ("1e-3", "0.001", "10-3", "psu", "pss", "pss-78", "pss78", "ppt", "‰", "g/kg", "g kg-1", "1"),
    (1.0, 0.0),
)
_MASS_FRACTION = dict.fromkeys(("kg/kg", "kg kg-1"), (1000.0, 0.0))

QUANTITIES: dict[str, Quantity] = {
    "wave_height": Quantity(
        name="wave_height",
        what="significant wave height",
        standard_name="sea_surface_wave_significant_height",
        standard_names=("sea_surface_wave_significant_height",),
        # CMEMS wave products, WAVEWATCH III, ERA5, MFWAM and others.
        names=("VHM0", "hs", "swh", "HS", "Hs", "hsig", "Hsig", "wave_height"),
        unit="m",
        units=_METRES,
        low=0.0,
        high=WAVE_HEIGHT_LIMIT,
    ),
    "water_temperature": Quantity(
        name="water_temperature",
        what="sea-water temperature",
        standard_name="sea_water_temperature",
        standard_names=("sea_water_temperature", "sea_water_potential_temperature"),
        # CMEMS, HYCOM, ROMS and CROCO, NEMO (older and newer).
        names=("thetao", "water_temp", "temp", "votemper", "toce", "temperature"),
        unit="K",
        units={**_CELSIUS, **_KELVIN},
        low=TEMPERATURE_RANGE[0] + KELVIN,
        high=TEMPERATURE_RANGE[1] + KELVIN,
    ),
    "salinity": Quantity(
        name="salinity",
        what="sea-water salinity",
        standard_name="sea_water_salinity",
        standard_names=("sea_water_salinity", "sea_water_practical_salinity"),
        # CMEMS, HYCOM, ROMS and CROCO, NEMO (older and newer).
        names=("so", "salinity", "salt", "vosaline", "soce"),
        unit="PSU",
        units={**_PSU, **_MASS_FRACTION},
        low=SALINITY_RANGE[0],
        high=SALINITY_RANGE[1],
        # ROMS writes its salinity without units.
        no_units="PSU",
    ),
}


def _quantity(name: str) -> Quantity:
    if name not in QUANTITIES:
        raise ForcingError(f"quantity must be one of {', '.join(QUANTITIES)}, got {name!r}")
    return QUANTITIES[name]


def find_scalar(ds: xr.Dataset, quantity: Quantity, variable: str | None = None) -> str | None:
    """The variable of ``ds`` holding ``quantity``: ``variable`` when given (and there), else
    the first with one of its standard names, else the first of its products' names; None when
    there is none."""
    if variable is not None:
        return variable if variable in ds.data_vars else None
    for standard in quantity.standard_names:
        for name in ds.data_vars:
            if ds[name].attrs.get("standard_name") == standard:
                return str(name)
    for name in quantity.names:
        if name in ds.data_vars:
            return name
    return None


@dataclass
class _Scalar:
    """A source described for one scalar: where its variable, grid and records are."""

    source: Described
    name: str
    factor: float
    offset: float


def _open_source(source: Source, index: int, quantity: Quantity) -> Opened:
    """``source`` opened by its product's adapter (GRIB refused)."""
    name = f"<Dataset #{index}>" if isinstance(source, xr.Dataset) else os.fspath(source)
    if not isinstance(source, xr.Dataset):
        check_regular_file(name)
    with quiet(), read_errors(name, "its variables"):
        product = product_for(source)
        if product is GRIB:
            raise ForcingError(
                f"{name}: a GRIB file; the {quantity.what} is read from NetCDF files only"
            )
        assert product.open is not None
        # The CF adapter opens every NetCDF file whatever it holds.
        return product.open(source, index, "currents", None, _no_velocities)


def _no_velocities(
    ds: xr.Dataset, label: str, kind: str, variables: tuple[str, str] | None
) -> tuple[str, str, str | None]:
    raise AssertionError("only the GRIB adapter searches velocities while it opens a file")


def _factor(ds: xr.Dataset, label: str, name: str, quantity: Quantity) -> tuple[float, float]:
    """The (factor, offset) that turn ``name``'s values into the quantity's unit."""
    if "units" not in ds[name].attrs or not str(ds[name].attrs["units"]).strip():
        if quantity.no_units is None:
            raise ForcingError(f"{label}: {name} ({quantity.what}) has no units attribute")
        return 1.0, 0.0
    units = units_of(ds[name].attrs)
    if units not in quantity.units:
        raise ForcingError(
            f"{label}: {name} has unknown {quantity.what} units {shown(ds[name].attrs['units'])}"
        )
    return quantity.units[units]


def _describe(
    opened: Opened, quantity: Quantity, variable: str | None, depth: float | None
) -> _Scalar:
    ds, label = opened.ds, opened.label
    name = find_scalar(ds, quantity, variable)
    if name is None:
        if variable is not None:
            raise ForcingError(
                f"{label}: no variable {variable}; variables: "
                f"{', '.join(str(n) for n in ds.data_vars)}"
            )
        raise ForcingError(f"{label}: no {quantity.what} variable found")
    check_velocity(ds, label, name)
    factor, offset = _factor(ds, label, name, quantity)
    mapping = grid_mapping_of(ds, label, name)
    lat, lon, _, placed, y_dim, x_dim = locate_grid(ds, label, name, mapping)
    time_dim, times, fixed, member_dim = locate_records(ds, label, name, y_dim, x_dim, depth)
    if member_dim is not None:
        raise ForcingError(
            f"{label}: {name} has forecast members along {member_dim}; the {quantity.what} is "
            "read from files without members"
        )
    described = Described(
        label=label,
        ds=ds,
        east=name,
        north=name,
        rotation=None,
        factor=factor,
        time_dim=time_dim,
        lat=lat,
        lon=lon,
        y_dim=y_dim,
        x_dim=x_dim,
        fixed=fixed,
        times=times,
        owned=opened.owned,
        placed=placed,
    )
    return _Scalar(described, name, factor, offset)


def _read(scalar: _Scalar, picked: Space, records: slice, quantity: Quantity) -> np.ndarray:
    """``scalar``'s values over ``picked`` and ``records`` in the quantity's unit, checked."""
    src = scalar.source
    var = src.ds[scalar.name].isel(src.fixed).transpose(src.time_dim, src.y_dim, src.x_dim)
    with read_errors(src.label, f"the data of {scalar.name}"):
        block = read_block(var, src, picked, records)
    at = (int(records.start or 0), src.times, picked.lat, picked.lon)
    infinite = np.isinf(block)
    if infinite.any():
        raise ForcingError(
            f"{src.label}: {scalar.name} has {int(infinite.sum())} infinite values (the first "
            f"at {located(infinite, *at)})"
        )
    bounds = valid_bounds(src.ds[scalar.name])
    if bounds is not None:
        outside = (block < bounds[0]) | (block > bounds[1])
        if outside.any():
            block = np.where(outside, np.nan, block)
    if scalar.factor != 1.0:
        block = block * scalar.factor
    if scalar.offset != 0.0:
        block = block + scalar.offset
    # A value packed at the range's end unpacks within half a packing step of it.
    slack = _packing_step(src.ds[scalar.name]) * abs(scalar.factor) / 2 + 1e-9 * max(
        1.0, abs(quantity.high)
    )
    near = (block < quantity.low) & (block >= quantity.low - slack)
    if near.any():
        block = np.where(near, quantity.low, block)
    wrong = (block < quantity.low) | (block > quantity.high + slack)
    if wrong.any():
        values = block[wrong]
        worst = float(values[np.argmax(np.abs(values - (quantity.low + quantity.high) / 2))])
        raise ForcingError(
            f"{src.label}: {scalar.name} has {int(wrong.sum())} values outside the "
            f"{quantity.low:g} to {quantity.high:g} {quantity.unit} a {quantity.what} can have, "
            f"such as {worst:.4g} {quantity.unit} (the first at {located(wrong, *at)}): fill "
            "markers no _FillValue or missing_value declares, wrong units or a wrong "
            "scale_factor/add_offset"
        )
    return block


def _packing_step(var: xr.DataArray) -> float:
    """The ``scale_factor`` of a packed variable, 0 for one stored unpacked."""
    scale = {**var.attrs, **var.encoding}.get("scale_factor")
    if scale is None:
        return 0.0
    step = abs(float(np.asarray(scale).reshape(-1)[0]))
    return step if np.isfinite(step) else 0.0


def open_scalar(
    sources: Source | Sequence[Source],
    quantity: str,
    *,
    variable: str | None = None,
    box: Box | None = None,
    start: TimeLike | None = None,
    end: TimeLike | None = None,
    margin: int = MARGIN,
    depth: float | None = None,
    time_origin: TimeLike | None = None,
) -> xr.Dataset:
    """The ``quantity`` (a key of ``QUANTITIES``: ``"wave_height"`` in m,
    ``"water_temperature"`` in K, ``"salinity"`` in PSU) of ``sources`` over ``box`` from
    ``start`` to ``end``, loaded, in the normal form with one data variable ``value``.

    Arguments as ``open_forcing``'s: ``sources`` one NetCDF file, Dataset or a list of them
    joined along time; ``variable`` the variable's name, to skip the search; ``depth`` the
    level taken from a file with a depth axis (by default the one nearest the surface);
    ``time_origin`` the date a file's times count from when it gives none. Raises
    ForcingError, with a one-line message naming the file.
    """
    wanted = _quantity(quantity)
    if margin < 0:
        raise ForcingError(f"margin must be a number of grid cells >= 0, got {margin}")
    if isinstance(sources, str | os.PathLike | xr.Dataset):
        sources = [sources]
    if not sources:
        raise ForcingError(f"no {wanted.what} sources given")
    window_start = as_window_time(start, "start")
    window_end = as_window_time(end, "end")
    if window_start is not None and window_end is not None and window_end < window_start:
        raise ForcingError(f"time window ends ({window_end}) before it starts ({window_start})")
    if box is not None:
        box = as_box(box)
    origin = as_window_time(time_origin, "time_origin")
    owned: list[xr.Dataset] = []
    with quiet():
        try:
            scalars = []
            for index, source in enumerate(sources):
                opened = _open_source(source, index, wanted)
                if opened.owned:
                    owned.append(opened.ds)
                opened, _ = dated(opened, origin)
                with quiet(), read_errors(opened.label, "its coordinates"):
                    scalars.append(_describe(opened, wanted, variable, depth))
            labels = ", ".join(dict.fromkeys(s.source.label for s in scalars))
            with quiet(), read_errors(labels):
                return _join(scalars, wanted, box, window_start, window_end, margin)
        finally:
            for ds in owned:
                ds.close()


def _join(
    scalars: list[_Scalar],
    quantity: Quantity,
    box: Box | None,
    start: np.datetime64 | None,
    end: np.datetime64 | None,
    margin: int,
) -> xr.Dataset:
    """The sources' records joined along time as ``joining.join`` joins velocities."""
    sources = [s.source for s in scalars]
    chosen, owner, blocks = window_records(sources, start, end)
    spaces = [space(src, box, margin) for src in sources]
    first = blocks[0][0]
    reference = spaces[first]
    for src, picked in zip(sources, spaces, strict=True):
        if not same_grid(picked.lat, picked.lon, reference.lat, reference.lon):
            raise ForcingError(f"{src.label}: its grid differs from {sources[first].label}'s")
    parts = (sources[first], reference, chosen.size, 1, box)
    check_read(*parts)
    try:
        values = np.concatenate(
            [_read(scalars[i], spaces[i], records, quantity) for i, records in blocks], axis=0
        )
    except MemoryError:
        raise out_of_memory(*parts) from None
    used = [scalars[i] for i in dict.fromkeys(i for i, _ in blocks)]
    if np.isnan(values).all():
        raise ForcingError(
            f"{'; '.join(s.source.label for s in used)}: the {quantity.what} is all NaN (land "
            "or fill) over the box and time window"
        )
    empty = np.isnan(values).all(axis=(1, 2))
    if empty.any():
        k = int(np.nonzero(empty)[0][0])
        i, record = owner[chosen[k]]
        raise ForcingError(
            f"{sources[i].label}: record {record} ({chosen[k]}) of the {quantity.what} is all "
            "NaN (land or fill) over the box, where the other records have values: a record "
            "left unwritten"
        )
    return _normal_form(quantity, chosen, reference, values, used)


def _normal_form(
    quantity: Quantity,
    times: np.ndarray,
    reference: Space,
    values: np.ndarray,
    used: list[_Scalar],
) -> xr.Dataset:
    from kelvane_lab.forcing.axes import wrap_longitude

    lat, lon = reference.lat, reference.lon
    curvilinear = lat.ndim == 2
    dims = ("time", "y", "x") if curvilinear else ("time", "lat", "lon")
    coords: dict[Hashable, tuple[object, ...]] = {"time": ("time", times)}
    if curvilinear:
        coords["lat"] = (("y", "x"), lat)
        coords["lon"] = (("y", "x"), lon)
    else:
        coords["lat"] = ("lat", lat)
        coords["lon"] = ("lon", lon)
    result = xr.Dataset(
        {
            "value": (
                dims,
                values,
                {"units": quantity.unit, "standard_name": quantity.standard_name},
            )
        },
        coords=coords,
    )
    result["lat"].attrs.update(units="degrees_north", standard_name="latitude")
    result["lon"].attrs.update(units="degrees_east", standard_name="longitude")
    result.attrs.update(
        kind=quantity.name,
        source_files="; ".join(s.source.label for s in used),
        source_variables="; ".join(s.name for s in used),
        source_grids="; ".join(
            s.source.grid() if s.source.placed is not None else LATLON_GRID for s in used
        ),
        time_coverage_start=str(times[0]),
        time_coverage_end=str(times[-1]),
        geospatial_lat_min=float(np.nanmin(lat)),
        geospatial_lat_max=float(np.nanmax(lat)),
        geospatial_lon_min=float(wrap_longitude(np.nanmin(lon))),
        geospatial_lon_max=float(wrap_longitude(np.nanmax(lon))),
    )
    return result


def carried(sources: Source | Sequence[Source], quantity: str) -> bool:
    """Whether every one of ``sources`` holds ``quantity`` (False when none does; a GRIB file
    holds none). Raises ForcingError naming the first that lacks it when others hold it, or a
    file that cannot be opened."""
    wanted = _quantity(quantity)
    if isinstance(sources, str | os.PathLike | xr.Dataset):
        sources = [sources]
    found: list[tuple[str, bool]] = []
    with quiet():
        for index, source in enumerate(sources):
            if not isinstance(source, xr.Dataset):
                check_regular_file(os.fspath(source))
                if product_for(source) is GRIB:
                    found.append((os.fspath(source), False))
                    continue
            opened = _open_source(source, index, wanted)
            try:
                found.append((opened.label, find_scalar(opened.ds, wanted) is not None))
            finally:
                if opened.owned:
                    opened.ds.close()
    holding = [label for label, has in found if has]
    if holding and len(holding) < len(found):
        lacking = next(label for label, has in found if not has)
        raise ForcingError(
            f"{lacking}: holds no {wanted.what}, which {holding[0]} holds: give files that all "
            "carry it, or none"
        )
    return bool(holding)
