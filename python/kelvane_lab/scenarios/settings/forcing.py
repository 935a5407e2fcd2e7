"""The settings of a run on forcing: the currents and winds files (and the currents' grid file
and time origin), the run's window in real time and its physical settings (windage, current
factor, diffusivity, release rate), and the sea state the weathering of oil needs (the wave
files, and the water's temperature and salinity where the currents carry none). Each is
declared once here (see
``kelvane_lab.scenarios.settings.declarations``); they apply to runs on forcing only, and the
scenario's simulator coefficients they replace apply to runs on the simulator's own fields
only."""

from __future__ import annotations

import datetime
import math
import os
import re
from dataclasses import dataclass
from typing import Any

from kelvane_lab.forcing.seawater import SALINITY_RANGE, TEMPERATURE_RANGE
from kelvane_lab.scenarios.settings.declarations import (
    FORCED,
    OWN,
    RUN_KINDS,
    ScenarioError,
    at_least,
    low_high,
    non_negative_number,
    one_of,
    setting,
)

__all__ = ["COEFFICIENT_NAMES", "ForcingOptions", "length_of_time", "seconds"]


#: The physical settings of a run on forcing that an ensemble's members may draw from a range.
COEFFICIENT_NAMES = ("windage", "current_factor", "diffusivity")


def _value_or_range(value: object) -> str | None:
    if not isinstance(value, tuple):
        return non_negative_number(value)  # type: ignore[arg-type]
    if len(value) != 2:
        return "must be a number or a range LOW,HIGH, got {value}"
    low, high = value
    if not (math.isfinite(low) and math.isfinite(high)):
        return f"must be finite, got {low:g},{high:g}"
    if low < 0:
        return f"must not be negative, got {low:g},{high:g}"
    return low_high(value)


def _between(low: float, high: float) -> Any:
    def check(value: object) -> str | None:
        if isinstance(value, int | float) and not isinstance(value, bool) and low <= value <= high:
            return None
        return f"must be a number from {low:g} to {high:g}, got {{value!r}}"

    return check


def _coefficient(default: float, unit: str, text: str, instead: str) -> Any:
    return setting(
        default,
        unit=unit,
        help=text + " A range LOW,HIGH (Python: a (low, high) tuple) lets each member of an "
        "ensemble draw its own uniformly.",
        metavar="X|LOW,HIGH",
        cli="range",
        check=_value_or_range,
        applies=(FORCED,),
        instead=instead,
        group="drift",
    )


_UNITS = {"s": 1, "sec": 1, "min": 60, "m": 60, "h": 3600, "hour": 3600, "d": 86400, "day": 86400}
_DURATION = re.compile(r"\s*(\d+(?:\.\d*)?|\.\d+)\s*([a-z]*)\s*")


def seconds(text: str | float) -> float:
    """A length of time as seconds: a number of seconds, or a number with a unit (``600s``,
    ``10min``, ``48h``, ``2d``). Raises ValueError."""
    if isinstance(text, int | float):
        value = float(text)
    else:
        match = _DURATION.fullmatch(text.lower())
        if match is None or match.group(2) not in ("", *_UNITS):
            raise ValueError(f"not a length of time: {text!r} (examples: 600s, 10min, 48h, 2d)")
        value = float(match.group(1)) * _UNITS.get(match.group(2), 1)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"a length of time must be positive, got {text!r}")
    return value


def length_of_time(value: str | None) -> str | None:
    """The check of a setting that is a length of time (``seconds``), None when it is not given."""
    if value is None:
        return None
    try:
        seconds(value)
    except ValueError as error:
        return str(error).replace("{", "{{").replace("}", "}}")
    return None


def _instant(value: str | None) -> str | None:
    if value is None:
        return None
    try:
        datetime.datetime.fromisoformat(value)
    except (TypeError, ValueError):
        return "must be a time in ISO 8601 (2026-03-01T06:00), got {value!r}"
    return None


def _files(kind: str) -> Any:
    return setting(
        None,
        unit="",
        help=f"Ocean-model {kind} (NetCDF) to drift on; repeat for several files, joined "
        "along time. Needs a georeferenced map and {start} and {duration}."
        if kind == "currents"
        else "Weather-model winds (NetCDF or GRIB) to drift on, with {windage}; repeat for several "
        "files, joined along time.",
        metavar="FILE",
        cli="repeat",
        parse=str,
        # The files choose the kind of run: they apply to both.
        applies=RUN_KINDS,
        group="forcing",
    )


@dataclass(frozen=True)
class ForcingOptions:
    """A run on real currents and winds: the forcing files and the run's physical settings.
    Without currents or winds a run uses the simulator's own fields and none of these."""

    currents: tuple[Any, ...] | None = _files("currents")
    winds: tuple[Any, ...] | None = _files("winds")
    start: str | None = setting(
        None,
        unit="UTC",
        help="Start of a run on forcing, ISO 8601 (2026-03-01T06:00).",
        metavar="TIME",
        check=_instant,
        applies=(FORCED,),
        group="run",
    )
    duration: str | None = setting(
        None,
        unit="",
        help="Length of a run on forcing (48h, 90min, 2d); a whole number of {step}s.",
        metavar="LENGTH",
        check=length_of_time,
        applies=(FORCED,),
        instead="{steps}",
        group="run",
    )
    step: str = setting(
        "10min",
        unit="",
        help="Time-step length of a run on forcing (600s, 10min, 1h).",
        metavar="LENGTH",
        check=length_of_time,
        applies=(FORCED,),
        instead="{dt}",
        group="run",
    )
    windage: float | tuple[float, float] = _coefficient(
        0.03, "1", "Share of the 10 m wind that moves the spill.", "{kw}"
    )
    current_factor: float | tuple[float, float] = _coefficient(
        1.0, "1", "Factor on the currents' velocity.", "{kc}"
    )
    diffusivity: float | tuple[float, float] = _coefficient(
        1.0, "m2 s-1", "Horizontal diffusivity of the spill.", "{gamma} (cells)"
    )
    release_rate: float = setting(
        100.0,
        unit="particles per hour",
        help="Particles each source releases per hour, while {fuel} lasts.",
        check=non_negative_number,
        applies=(FORCED,),
        instead="{flow} (particles per step)",
        group="release",
    )
    land: str = setting(
        "nearest",
        unit="",
        help="Drift of a water cell where the forcing has only land around it: that of the "
        "nearest forcing point, or zero.",
        check=one_of("nearest", "zero"),
        choices=("nearest", "zero"),
        applies=(FORCED,),
        group="forcing",
    )
    forcing_member: int | None = setting(
        None,
        unit="",
        help="Forecast member K (0 the first, usually the control) to drift on, of forcing "
        "files that carry an ensemble forecast's members; by default a run takes the first, "
        "and member k of an ensemble forecast member k mod M (of M).",
        metavar="K",
        check=at_least(0, optional=True),
        applies=(FORCED,),
        group="forcing",
    )
    grid: str | None = setting(
        None,
        unit="",
        help="Grid file of {currents} on a C-grid (ROMS's native output, CROCO, NEMO's grid_U "
        "and grid_V files): a ROMS or CROCO grid file (lat_rho, lon_rho, angle, masks) or "
        "NEMO's grid_T or mesh_mask file, taken instead of the grid in the currents' files.",
        metavar="FILE",
        parse=str,
        applies=(FORCED,),
        group="forcing",
    )
    time_origin: str | None = setting(
        None,
        unit="UTC",
        help="Date and time, ISO 8601 (2024-07-01T00:00), that the times of {currents} count "
        "from when their files give none (CROCO's seconds since the start of its run).",
        metavar="TIME",
        check=_instant,
        applies=(FORCED,),
        group="forcing",
    )

    waves: tuple[Any, ...] | None = setting(
        None,
        unit="",
        help="Wave files (NetCDF: Copernicus Marine VHM0, WAVEWATCH III hs, ERA5 swh) giving "
        "the significant wave height, for the weathering of oil; repeat for several files, "
        "joined along time.",
        metavar="FILE",
        cli="repeat",
        parse=str,
        applies=(FORCED,),
        group="forcing",
    )
    water_temperature: float = setting(
        15.0,
        unit="degC",
        help="Sea-water temperature where {currents} carry none (the weathering of oil).",
        check=_between(*TEMPERATURE_RANGE),
        applies=(FORCED,),
        group="forcing",
    )
    salinity: float = setting(
        35.0,
        unit="PSU",
        help="Sea-water salinity where {currents} carry none (the weathering of oil).",
        check=_between(*SALINITY_RANGE),
        applies=(FORCED,),
        group="forcing",
    )

    def __post_init__(self) -> None:
        for name in ("currents", "winds", "waves"):
            given = getattr(self, name)
            if given is not None and not isinstance(given, tuple):
                single = isinstance(given, str | os.PathLike) or hasattr(given, "data_vars")
                object.__setattr__(self, name, (given,) if single else tuple(given))
        for name in COEFFICIENT_NAMES:
            given = getattr(self, name)
            if isinstance(given, list | tuple):
                try:
                    object.__setattr__(self, name, tuple(float(v) for v in given))
                except (TypeError, ValueError):
                    pass  # the check names the setting and the value

    def ranges(self) -> dict[str, tuple[float, float]]:
        """The physical settings given as a (low, high) range, by name."""
        return {
            name: getattr(self, name)
            for name in COEFFICIENT_NAMES
            if isinstance(getattr(self, name), tuple)
        }

    def refuse_ranges(self) -> None:
        """A run takes one value of each physical setting; only an ensemble's members draw
        theirs from a range."""
        for name, (low, high) in self.ranges().items():
            raise ScenarioError.naming(
                f"{{{name}}} takes one value on a run, got the range {{low}},{{high}} (the "
                "members of an ensemble draw from ranges)",
                low=low,
                high=high,
            )

    @property
    def forced(self) -> bool:
        return bool(self.currents or self.winds)

    @property
    def kind(self) -> str:
        """The kind of run these settings make: on forcing when they name files."""
        return FORCED if self.forced else OWN
