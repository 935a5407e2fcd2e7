"""Validation: what a forcing file must be for its velocities to be used, checked where its
sources are described and where its blocks are read.

- A file is a regular file (a FIFO, a directory or a device is refused before anything opens
  it: opening a FIFO blocks).
- Its velocities hold numbers (not text); ``scale_factor``, ``add_offset``, ``valid_min``,
  ``valid_max`` and ``valid_range`` are finite numbers (``scale_factor`` not 0), and
  ``_Unsigned`` is ``"true"`` or ``"false"`` (any case).
- A grid angle is finite and within a full turn; a C-grid's masks hold only 0 and 1.
- Its latitudes and longitudes are finite numbers, latitudes within [-90, 90]; its times are
  all set (no fill value) and increase strictly; its depth levels are numbers.
- Values outside ``valid_min``/``valid_max``/``valid_range`` are missing (NaN), as CF says:
  the bounds are in the packed values' units when they have the packed type, else in the
  unpacked ones, in the file's units.
- A velocity is never ±inf and never faster than ``SPEED_LIMITS`` (m/s): such values are fill
  markers the file does not declare (or packing gone wrong), and a file holding them is refused.
- A record with no value anywhere over the box, when others have some, is refused: a record
  left unwritten.

Every fault is a ``ForcingError`` naming the file, and a library's own error while a file is
read (a corrupted body is found only when its data is read) becomes one too.
"""

import contextlib
import math
import os
import stat
import warnings
from collections.abc import Hashable, Iterable, Iterator, Mapping
from typing import Any, Protocol

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError, ForcingWarning


class RecordTimes(Protocol):
    """The times of a file's records by record number: an array, or a ``TimeAxis`` that
    decodes only the records asked for."""

    def __getitem__(self, record: int, /) -> Any: ...


__all__ = [
    "CURRENT_LIMIT",
    "FULL_TURN",
    "GRID_TOLERANCE",
    "SPEED_LIMITS",
    "STOKES_LIMIT",
    "WIND_LIMIT",
    "check_coordinates",
    "check_depth_levels",
    "check_mask",
    "check_regular_file",
    "check_times",
    "check_velocity",
    "checked_angle",
    "checked_values",
    "first_line",
    "located",
    "quiet",
    "read_errors",
    "same_grid",
    "shown",
    "valid_bounds",
]

#: The fastest ocean current taken, m/s: no current comes near (the fastest tidal races run at
#: some 8 m/s); a faster value is a fill marker or a packing fault.
CURRENT_LIMIT = 50.0
#: The fastest 10 m wind taken, m/s: above any gust measured (some 113 m/s).
WIND_LIMIT = 150.0
#: The fastest surface Stokes drift taken, m/s: some 0.7 m/s under the steepest storm seas
#: (about 1 % of a 60 m/s wind); a faster value is a fill marker or a packing fault.
STOKES_LIMIT = 5.0
SPEED_LIMITS = {"currents": CURRENT_LIMIT, "winds": WIND_LIMIT, "stokes": STOKES_LIMIT}

#: What reaches no faster, in messages, of kinds whose name reads otherwise.
_REACH = {"stokes": "Stokes drift reaches"}

#: Degrees by which two files' grid points may differ and the files still be joined: float32
#: coordinates of the same grid written by two programs differ by about 1e-5 at 180 degrees.
GRID_TOLERANCE = 2e-5

#: The largest grid angle taken, radians: a full turn.
FULL_TURN = 2 * math.pi

#: The packing and range attributes read as numbers.
PACKING = ("scale_factor", "add_offset")
RANGES = ("valid_min", "valid_max", "valid_range")


def first_line(error: BaseException) -> str:
    """An exception's message's first line (after its type's name for the errors whose message
    alone says little, such as a KeyError's key), or its type's name when it has none."""
    text = str(error).strip()
    if not text:
        return type(error).__name__
    line = text.splitlines()[0]
    if isinstance(error, KeyError | IndexError | TypeError | AttributeError):
        return f"{type(error).__name__}: {line}"
    return line


def check_regular_file(label: str) -> None:
    """Raises ForcingError unless ``label`` names a regular file (following links)."""
    try:
        mode = os.stat(label).st_mode
    except FileNotFoundError:
        raise ForcingError(f"{label}: no such file") from None
    except OSError as error:
        raise ForcingError(f"{label}: cannot be read ({error.strerror or error})") from None
    if stat.S_ISDIR(mode):
        raise ForcingError(f"{label}: is a directory, not a forcing file")
    if not stat.S_ISREG(mode):
        what = "a FIFO" if stat.S_ISFIFO(mode) else "a device" if stat.S_ISCHR(mode) else None
        what = what or ("a device" if stat.S_ISBLK(mode) else "a socket or special file")
        raise ForcingError(f"{label}: is {what}, not a regular file")


@contextlib.contextmanager
def read_errors(label: str, what: str = "its data") -> Iterator[None]:
    """Turns a backend's error while ``what`` of ``label`` is read into one ForcingError line
    (netCDF4, HDF5 and ecCodes raise RuntimeError, OSError, ValueError... on a corrupted body,
    only when the data is read)."""
    try:
        yield
    except (ForcingError, MemoryError):
        raise
    except Exception as error:
        raise ForcingError(
            f"{label}: {what} cannot be read ({type(error).__name__}: {first_line(error)})"
        ) from None


@contextlib.contextmanager
def quiet() -> Iterator[None]:
    """No warnings from the libraries while a file is read, nor numpy's floating-point ones:
    what is wrong with a file is said by a ForcingError. The readers' own ``ForcingWarning``s
    are given again once the file is read, to the caller's filters."""
    with warnings.catch_warnings(record=True) as caught, np.errstate(all="ignore"):
        warnings.simplefilter("always")
        yield
    for said in caught:
        if issubclass(said.category, ForcingWarning):
            warnings.warn_explicit(said.message, said.category, said.filename, said.lineno)


def shown(value: Any) -> str:
    """An attribute's value as the file has it: text quoted, numbers plain."""
    if isinstance(value, str | bytes):
        return repr(value)
    return str(np.asarray(value).tolist())


def _number(value: Any) -> float | None:
    """``value`` as one finite float, or None when it is not a finite number."""
    if isinstance(value, str | bytes) or isinstance(value, bool | np.bool_):
        return None
    array = np.asarray(value)
    if array.dtype.kind not in "iuf" or array.size != 1:
        return None
    number = float(array.reshape(-1)[0])
    return number if math.isfinite(number) else None


def _encoded(var: xr.DataArray) -> Mapping[Hashable, Any]:
    """A variable's attributes and the encoding xarray moved the CF ones into."""
    return {**var.attrs, **var.encoding}


def _unsigned(var: xr.DataArray) -> str | None:
    value = _encoded(var).get("_Unsigned")
    if value is None:
        return None
    return str(value).strip().lower()


def check_velocity(ds: xr.Dataset, label: str, name: str) -> None:
    """Raises ForcingError unless velocity ``name`` holds numbers and its packing and range
    attributes are numbers that can be used."""
    var = ds[name]
    if var.dtype.kind not in "iuf":
        raise ForcingError(f"{label}: {name} holds {var.dtype} values, not numbers")
    attrs = _encoded(var)
    for key in PACKING:
        if key in attrs and _number(attrs[key]) is None:
            raise ForcingError(
                f"{label}: {name} has {key} {shown(attrs[key])}, not a finite number"
            )
    if "scale_factor" in attrs and _number(attrs["scale_factor"]) == 0.0:
        raise ForcingError(f"{label}: {name} has scale_factor 0")
    for key in RANGES:
        if key not in attrs:
            continue
        value = np.asarray(attrs[key])
        wanted = 2 if key == "valid_range" else 1
        if (
            value.dtype.kind not in "iuf"
            or value.size != wanted
            or not np.isfinite(value.astype(np.float64)).all()
        ):
            count = "two finite numbers" if wanted == 2 else "a finite number"
            raise ForcingError(f"{label}: {name} has {key} {shown(attrs[key])}, not {count}")
    unsigned = _unsigned(var)
    if unsigned is not None and unsigned not in ("true", "false"):
        raise ForcingError(
            f'{label}: {name} has _Unsigned {shown(attrs["_Unsigned"])}; it must be "true" or '
            '"false"'
        )


def valid_bounds(var: xr.DataArray) -> tuple[float, float] | None:
    """The (low, high) of the values of ``var`` that are valid, after unpacking, in the file's
    units (None: no bound declared). Bounds of the packed values' integer type are unpacked
    (read as unsigned with ``_Unsigned`` true); others are in the unpacked units already."""
    attrs = _encoded(var)
    low, high = -math.inf, math.inf
    raw: dict[str, np.ndarray] = {}
    if "valid_range" in attrs:
        raw["low"], raw["high"] = np.asarray(attrs["valid_range"]).reshape(-1)[:2]
    if "valid_min" in attrs:
        raw["low"] = np.asarray(attrs["valid_min"]).reshape(-1)[0]
    if "valid_max" in attrs:
        raw["high"] = np.asarray(attrs["valid_max"]).reshape(-1)[0]
    if not raw:
        return None
    scale = _number(attrs.get("scale_factor", 1.0)) or 1.0
    offset = _number(attrs.get("add_offset", 0.0)) or 0.0
    packed = "scale_factor" in attrs or "add_offset" in attrs
    unsigned = _unsigned(var) == "true"
    bounds = {}
    for end, value in raw.items():
        if packed and value.dtype.kind in "iu":
            if unsigned and value.dtype.kind == "i":
                value = value.astype(value.dtype).view(f"u{value.dtype.itemsize}")
            bounds[end] = float(value) * scale + offset
        else:
            bounds[end] = float(value)
    if packed and scale < 0 and set(raw) == {"low", "high"}:
        bounds["low"], bounds["high"] = bounds["high"], bounds["low"]
    low, high = bounds.get("low", low), bounds.get("high", high)
    # The unpacked values are rounded (to float32 when packed in float32): a value on a bound is
    # valid within half a packing step or a float32 rounding.
    slack = (abs(scale) / 2 if packed else 0.0) + 1e-6 * max(
        abs(v) for v in (low, high, 1.0) if math.isfinite(v)
    )
    return low - slack, high + slack


def located(
    mask: np.ndarray,
    first_record: int,
    times: RecordTimes,
    lat: np.ndarray,
    lon: np.ndarray,
) -> str:
    """Where the first marked value of a (records, y, x) block lies: its record and its
    latitude and longitude."""
    k, y, x = (int(i[0]) for i in np.nonzero(mask))
    if lat.ndim == 2:
        at_lat, at_lon = float(lat[y, x]), float(lon[y, x])
    else:
        at_lat, at_lon = float(lat[y]), float(lon[x])
    record = first_record + k
    return (
        f"record {record} ({np.datetime_as_string(times[record], unit='m')}), latitude "
        f"{at_lat:.4f}, longitude {at_lon:.4f}"
    )


def checked_values(
    block: np.ndarray,
    var: xr.DataArray,
    label: str,
    kind: str,
    factor: float,
    first_record: int,
    times: RecordTimes,
    lat: np.ndarray,
    lon: np.ndarray,
) -> np.ndarray:
    """A block of velocity ``var`` in m/s (``factor`` times the file's units), (records, y,
    x), checked: values outside its valid range made NaN; ±inf or values faster than
    ``SPEED_LIMITS`` refused with a ForcingError naming the variable, their count and where
    the first lies. ``block`` is left as it is when nothing is masked."""
    name = str(var.name)
    infinite = np.isinf(block)
    if infinite.any():
        raise ForcingError(
            f"{label}: {name} has {int(infinite.sum())} infinite values (the first at "
            f"{located(infinite, first_record, times, lat, lon)})"
        )
    bounds = valid_bounds(var)
    if bounds is not None:
        low, high = bounds[0] * factor, bounds[1] * factor
        if factor < 0:
            low, high = high, low
        outside = (block < low) | (block > high)
        if outside.any():
            block = np.where(outside, np.nan, block)
    limit = SPEED_LIMITS[kind]
    fast = np.abs(block) > limit
    if fast.any():
        worst = float(np.nanmax(np.abs(block)))
        raise ForcingError(
            f"{label}: {name} has {int(fast.sum())} values faster than the {limit:g} m/s no "
            f"{_REACH.get(kind, kind + ' reach')}, up to {worst:.4g} m/s (the first at "
            f"{located(fast, first_record, times, lat, lon)}): fill markers no _FillValue or "
            "missing_value declares, or a wrong scale_factor/add_offset"
        )
    return block


def checked_angle(angle: np.ndarray, var: xr.DataArray, label: str) -> np.ndarray:
    """A grid angle (y, x) in radians checked: finite wherever the grid has points, and within
    a full turn either way (a larger one is a fill marker or an angle in other units than its
    own say)."""
    bad = ~np.isfinite(angle)
    if bad.any():
        raise ForcingError(
            f"{label}: the grid angle {var.name} is missing or infinite at {int(bad.sum())} of "
            f"{angle.size} points"
        )
    beyond = np.abs(angle) > FULL_TURN
    if beyond.any():
        raise ForcingError(
            f"{label}: the grid angle {var.name} reaches {float(np.abs(angle).max()):.4g} "
            f"radians at {int(beyond.sum())} of {angle.size} points, beyond a full turn"
        )
    return angle


def check_mask(values: np.ndarray, name: str, label: str) -> None:
    """Raises ForcingError unless a land mask holds only 0 (land) and 1 (water)."""
    bad = ~np.isin(values, (0.0, 1.0))
    if bad.any():
        raise ForcingError(
            f"{label}: its mask {name} holds {int(bad.sum())} values other than 0 (land) and 1 "
            f"(water), such as {float(values[bad][0]):g}"
        )


def check_coordinates(ds: xr.Dataset, label: str, lat: str, lon: str) -> None:
    """Raises ForcingError unless latitude ``lat`` and longitude ``lon`` are numbers, finite
    on a 1-D axis (a 2-D grid may leave points out as NaN), latitudes within [-90, 90]."""
    for name, what in ((lat, "latitude"), (lon, "longitude")):
        var = ds[name]
        if var.dtype.kind not in "iuf":
            raise ForcingError(f"{label}: {what} {name} holds {var.dtype} values, not numbers")
        values = np.asarray(var.values, dtype=np.float64)
        bad = np.isinf(values) | (np.isnan(values) if var.ndim == 1 else False)
        if bad.any():
            raise ForcingError(
                f"{label}: {what} {name} has {int(bad.sum())} missing or infinite values"
            )
        if what == "latitude" and (np.abs(values[np.isfinite(values)]) > 90).any():
            worst = float(np.nanmax(np.abs(values)))
            raise ForcingError(f"{label}: latitude {name} reaches {worst:g}, beyond ±90 degrees")
        if var.ndim == 1 and np.unique(values).size != values.size:
            raise ForcingError(f"{label}: {what} {name} repeats a value")


def check_times(label: str, name: str, pieces: Iterable[np.ndarray]) -> None:
    """Raises ForcingError for a time that is not set (a fill value), naming its record, or
    for times that do not increase strictly. ``pieces``: the times (datetime64[ns]) as
    consecutive pieces of the axis, in order, so that a long axis is checked a piece at a
    time."""
    missing, first_missing = 0, -1
    bad: tuple[int, np.datetime64, np.datetime64] | None = None
    previous: np.ndarray = np.array([], dtype="datetime64[ns]")
    start = 0
    for times in pieces:
        unset = np.isnat(times)
        if unset.any():
            if first_missing < 0:
                first_missing = start + int(np.nonzero(unset)[0][0])
            missing += int(unset.sum())
        if bad is None and not missing:
            # The piece with the last time before it, so that its first step is checked too.
            joined = np.concatenate([previous, times])
            wrong = np.nonzero(np.diff(joined) <= np.timedelta64(0, "ns"))[0]
            if wrong.size:
                k = int(wrong[0])
                bad = (start - previous.size + k + 1, joined[k + 1], joined[k])
        if times.size:
            previous = times[-1:]
        start += times.size
    if missing:
        raise ForcingError(
            f"{label}: time {name} has {missing} records without a time (fill "
            f"values), the first record {first_missing}"
        )
    if bad is not None:
        record, time, before = bad
        raise ForcingError(
            f"{label}: times do not increase strictly (record {record} at {time} follows {before})"
        )


def check_depth_levels(label: str, name: str, levels: xr.DataArray) -> np.ndarray:
    """The depth levels as float64, NaN where a level has no depth; raises ForcingError for
    levels that are not numbers or none with a depth."""
    if levels.dtype.kind not in "iuf":
        raise ForcingError(f"{label}: depth axis {name} holds {levels.dtype} values, not numbers")
    values = np.asarray(levels.values, dtype=np.float64)
    values = np.where(np.isfinite(values), values, np.nan)
    if values.size and np.isnan(values).all():
        raise ForcingError(f"{label}: depth axis {name} has no level with a depth (all fill)")
    return values


def same_grid(
    lat: np.ndarray, lon: np.ndarray, other_lat: np.ndarray, other_lon: np.ndarray
) -> bool:
    """Whether two grids' points (as ``subsetting.space`` picks them) are the same, to within
    ``GRID_TOLERANCE`` degrees (NaN points of a curvilinear grid where both have NaN)."""
    if lat.shape != other_lat.shape or lon.shape != other_lon.shape:
        return False
    return bool(
        np.allclose(lat, other_lat, rtol=0.0, atol=GRID_TOLERANCE, equal_nan=True)
        and np.allclose(lon, other_lon, rtol=0.0, atol=GRID_TOLERANCE, equal_nan=True)
    )
