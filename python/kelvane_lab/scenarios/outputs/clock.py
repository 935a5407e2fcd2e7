"""Clock time in a run's or an ensemble's outputs on forcing: times in UTC and hours since the
first release, as the files, the pictures and the report say them.

A run on forcing releases from its start (step 0), unless its releases (``--release``) start
later: its attribute ``first_release_step`` then names the step of the first. An arrival ``k``
steps in comes ``k - first_release_step`` steps after the first release. A run on the
simulator's own fields has no clock (``clock_of`` gives None) and keeps counting in steps.

A backward run (attribute ``direction = "backward"``) steps back in time: its clock's step is
negative, so that its hours since the release are negative (hours before the release, where the
oil was found) and its titles say "before release".
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Literal, cast

import numpy as np

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["Clock", "clock_of", "hours_text", "iso_utc", "nanoseconds", "utc_text"]

_NS_PER_HOUR = 3_600_000_000_000

#: A time: a numpy datetime64, or a 0-d array of one (an xarray value).
Time = Any


def nanoseconds(time: Time) -> np.datetime64:
    """A time as datetime64[ns]."""
    return cast(np.datetime64, np.asarray(time).astype("datetime64[ns]")[()])


@dataclass(frozen=True)
class Clock:
    """The time of step 0 (datetime64[ns], UTC), the length of a step (timedelta64[ns],
    negative on a backward run) and the step of the first release."""

    start: np.datetime64
    step: np.timedelta64
    first_release: int = 0

    @classmethod
    def of(cls, times: np.ndarray, first_release: int = 0) -> Clock:
        """The clock of the times after each step 0, 1, 2... (at least two)."""
        times = np.asarray(times).astype("datetime64[ns]")
        return cls(
            start=nanoseconds(times[0]), step=times[1] - times[0], first_release=first_release
        )

    @property
    def release(self) -> np.datetime64:
        """The time of the first release."""
        return nanoseconds(self.start + self.first_release * self.step)

    @property
    def release_iso(self) -> str:
        """The first release in ISO 8601 to the second, with ``Z``: ``2024-07-01T00:00:00Z``."""
        return iso_utc(self.release)

    @property
    def hours_since(self) -> str:
        """CF time units counting hours from the first release."""
        stamp = np.datetime_as_string(self.release.astype("datetime64[s]"), unit="s")
        return f"hours since {stamp.replace('T', ' ')}"

    def hours(self, steps: np.ndarray | float) -> np.ndarray:
        """Hours after the first release of (fractional) step counts, or on a backward clock
        hours before it (counted back); NaN stays NaN."""
        since = np.asarray(steps, dtype=np.float64) - self.first_release
        nanoseconds = since * float(abs(self.step.astype(np.int64)))
        return nanoseconds / _NS_PER_HOUR

    def times(self, steps: np.ndarray | float) -> np.ndarray:
        """UTC times (datetime64[ns]) of (fractional) step counts, rounded to the nanosecond;
        NaN gives NaT."""
        steps = np.asarray(steps, dtype=np.float64)
        offsets = np.rint(np.nan_to_num(steps) * float(self.step.astype(np.int64)))
        times = self.start + offsets.astype(np.int64).astype("timedelta64[ns]")
        return np.where(np.isfinite(steps), times, np.datetime64("NaT", "ns"))

    def label(self, time: Time) -> str:
        """A title's time: ``2024-07-01 12:00 UTC, 12 h after release``."""
        since = nanoseconds(time) - self.release
        if self.backward:
            return f"{utc_text(time)}, {hours_text(-since)} before release"
        return f"{utc_text(time)}, {hours_text(since)} after release"

    @property
    def backward(self) -> bool:
        """Whether the clock runs back in time (a backward run)."""
        return bool(self.step < np.timedelta64(0, "ns"))


def iso_utc(time: Time) -> str:
    """A UTC time in ISO 8601 to the second, with ``Z``: ``2024-07-01T12:00:00Z``."""
    return f"{np.datetime_as_string(np.asarray(time).astype('datetime64[s]'))}Z"


def utc_text(time: Time) -> str:
    """A UTC time to the minute, or to the second when it has seconds:
    ``2024-07-01 12:00 UTC``.

    >>> utc_text(np.datetime64("2024-07-01T12:00:30"))
    '2024-07-01 12:00:30 UTC'
    """
    seconds: Any = np.asarray(time).astype("datetime64[s]")
    unit: Literal["m", "s"] = "m" if int(seconds.astype(np.int64)) % 60 == 0 else "s"
    text = str(np.datetime_as_string(seconds, unit=unit))
    return f"{text.replace('T', ' ')} UTC"


def hours_text(span: np.timedelta64) -> str:
    """A length of time in hours and minutes (seconds when it has them): ``12 h``,
    ``1 h 10 min``, ``10 min``, ``0 h``.

    >>> hours_text(np.timedelta64(70, "m")), hours_text(np.timedelta64(0, "s"))
    ('1 h 10 min', '0 h')
    """
    seconds = int(np.timedelta64(span, "s").astype(np.int64))
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    parts = [f"{hours} h"] if hours or not (minutes or secs) else []
    if minutes:
        parts.append(f"{minutes} min")
    if secs:
        parts.append(f"{secs} s")
    return sign + " ".join(parts)


def clock_of(ds: xr.Dataset) -> Clock | None:
    """The clock of a run's or an ensemble's Dataset on forcing (real ``time`` along ``step``
    and ``step_seconds``); None for one on the simulator's own fields."""
    real = "time" in ds.variables and ds["time"].dtype.kind == "M"
    if not real or "step_seconds" not in ds.attrs:
        return None
    times = ds["time"].values
    steps = ds["step"].values if "step" in ds.variables else np.arange(times.size)
    step = np.timedelta64(round(float(ds.attrs["step_seconds"]) * 1e9), "ns")
    if ds.attrs.get("direction") == "backward":
        step = -step
    # The time of step 0 (a run's first snapshot is its reset).
    start = nanoseconds(times[0]) - int(steps[0]) * step
    first = int(ds.attrs.get("first_release_step", 0))
    return Clock(start=nanoseconds(start), step=step, first_release=first)
