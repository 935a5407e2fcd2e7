"""Time origins: a file whose time axis counts seconds (or minutes, hours, days) from no date, as
CROCO's ``time``/``scrum_time`` count seconds since the start of its run (units ``"second"``),
is given the date its values count from: ``time_origin``. Without one such a file is refused
with a one-line hint naming ``time_origin``; the times of a file that has a reference date are
its own, and a ``time_origin`` given for files that all have one is refused."""

from collections.abc import Hashable

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ArgumentError, ForcingError
from kelvane_lab.forcing.readers.products import Opened, names
from kelvane_lab.forcing.readers.units import units_of

__all__ = ["DURATION_UNITS", "dated", "time_without_date"]

#: Units of a time counted from no date, in nanoseconds (compared lowercased).
DURATION_UNITS = {
    **dict.fromkeys(("second", "seconds", "s", "sec", "secs"), 1_000_000_000),
    **dict.fromkeys(("minute", "minutes", "min", "mins"), 60_000_000_000),
    **dict.fromkeys(("hour", "hours", "h", "hr", "hrs"), 3_600_000_000_000),
    **dict.fromkeys(("day", "days", "d"), 86_400_000_000_000),
}


def _is_time(name: Hashable, var: xr.DataArray) -> bool:
    return (
        str(name).lower() in names("time_names")
        or str(var.dims[0]).lower() in names("time_names")
        or var.attrs.get("standard_name") == "time"
        or var.attrs.get("axis") == "T"
    )


def time_without_date(ds: xr.Dataset) -> tuple[str, str] | None:
    """The (variable, dim) of ``ds``'s time axis when it counts a duration from no date (the
    variable named as its dim first), else None."""
    found = []
    for name, var in ds.variables.items():
        if var.ndim != 1 or var.dims[0] not in ds.dims or not _is_time(name, ds[name]):
            continue
        if np.issubdtype(var.dtype, np.datetime64):
            continue
        if units_of(var.attrs).replace(" ", "") in DURATION_UNITS:
            found.append((str(name), str(var.dims[0])))
    found.sort(key=lambda pair: pair[0] != pair[1])
    return found[0] if found else None


def dated(opened: Opened, origin: np.datetime64 | None) -> tuple[Opened, bool]:
    """``opened`` with its time axis dated from ``origin`` when it counts from no date (its
    dim's coordinate then the dates, datetime64[ns]), and whether it was. Raises
    ArgumentError naming ``time_origin`` when such a file has none."""
    found = time_without_date(opened.ds)
    if found is None:
        return opened, False
    name, dim = found
    var = opened.ds[name]
    units = str(var.attrs.get("units", ""))
    if origin is None:
        raise ArgumentError(
            "{file}: its time {name} counts {units} from no date; give the date and time it "
            "counts from with {time_origin} (ISO 8601, e.g. 2024-07-01T00:00)",
            file=opened.label,
            name=name,
            units=repr(units),
        )
    values = np.asarray(var.values, dtype=np.float64)
    if not np.isfinite(values).all():
        raise ForcingError(f"{opened.label}: its time {name} holds values that are not finite")
    step = DURATION_UNITS[units_of(var.attrs).replace(" ", "")]
    offsets = np.round(values * step).astype(np.int64).astype("timedelta64[ns]")
    times = xr.Variable(
        (dim,),
        origin + offsets,
        {"standard_name": "time", "long_name": f"{name} ({units}) counted from {origin}"},
    )
    ds = opened.ds.assign_coords({dim: times})
    return Opened(opened.label, ds, opened.owned), True
