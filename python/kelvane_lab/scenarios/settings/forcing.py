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
from typing import Any, NamedTuple

import numpy as np

from kelvane_lab.forcing.seawater import SALINITY_RANGE, TEMPERATURE_RANGE
from kelvane_lab.scenarios.settings.declarations import (
    FORCED,
    INT32_MAX,
    MAX_STEPS,
    OWN,
    RUN_KINDS,
    ScenarioError,
    at_least,
    low_high,
    non_negative_number,
    one_of,
    setting,
)

__all__ = [
    "COEFFICIENT_BOUNDS",
    "COEFFICIENT_NAMES",
    "FIRST_TIME",
    "MAX_RELEASE_RATE",
    "STOP_TIME",
    "WINDAGE_WITHOUT_STOKES",
    "WINDAGE_WITH_STOKES",
    "ForcingOptions",
    "Window",
    "length_of_time",
    "metres",
    "remote",
    "seconds",
    "utc",
]


#: The physical settings of a run on forcing that an ensemble's members may draw from a range.
COEFFICIENT_NAMES = ("windage", "current_factor", "diffusivity")

#: The physical range of each of them, a single value or both ends of a range: a windage up to
#: a fifth of the wind (oil drifts at some 3 %, a floating object at up to 10 or 20 %), a
#: factor of up to ten on the currents, a diffusivity up to 10^4 m2/s (the largest eddy
#: diffusivities of the open ocean's mesoscale).
COEFFICIENT_BOUNDS = {
    "windage": (0.0, 0.2),
    "current_factor": (0.0, 10.0),
    "diffusivity": (0.0, 1e4),
}

#: The windage by default: the share of the 10 m wind that moves oil at the surface, by whether
#: the run adds the Stokes drift of its wave files (``stokes``). Without it, the windage stands
#: for the whole wind-driven drift, some 3 % of the wind (the value usual since the oil-spill
#: models of the 1980s, within the 2.5 to 4.4 % the field observations reviewed by the ASCE
#: Task Committee, 1996, give); with it, the waves' part is in the Stokes drift and the windage
#: is what remains of the wind's direct drag and the shear of the surface layer, some 1 to 2 %
#: (studies that add a wave model's Stokes drift, such as Röhrs et al., 2012, Ocean Dynamics,
#: take about 2 %). A windage given is taken as given, with or without the Stokes drift.
WINDAGE_WITHOUT_STOKES = 0.03
WINDAGE_WITH_STOKES = 0.02
#: The physical settings whose default depends on the run (None in ``ForcingOptions``).
COEFFICIENT_DEFAULTS = ("windage",)

#: The most particles each source releases per hour: the most a run's sources emit in all (the
#: simulator's 32-bit ``fuel``).
MAX_RELEASE_RATE = float(INT32_MAX)

#: The times a run on forcing can start and end at: its times are kept as datetime64[ns], which
#: reach from 1677-09-21 to 2262-04-11; a run lies within the whole years between.
FIRST_TIME = datetime.datetime(1678, 1, 1)
STOP_TIME = datetime.datetime(2262, 1, 1)
_RANGE_TEXT = "from 1678-01-01 to 2261-12-31 (UTC)"
_NS_PER_SECOND = 1_000_000_000
_EPOCH = datetime.datetime(1970, 1, 1)


def _ns(moment: datetime.datetime) -> int:
    """Nanoseconds of a naive UTC time since 1970."""
    delta = moment - _EPOCH
    return (delta.days * 86_400 + delta.seconds) * _NS_PER_SECOND + delta.microseconds * 1000


def _coefficient_check(name: str) -> Any:
    """The check of a physical setting: a number, or a range LOW,HIGH, finite and within its
    ``COEFFICIENT_BOUNDS`` (each end of a range)."""
    low_bound, high_bound = COEFFICIENT_BOUNDS[name]
    within = f"from {low_bound:g} to {high_bound:g}"

    def check(value: object) -> str | None:
        if value is None and name in COEFFICIENT_DEFAULTS:
            return None  # the default, which depends on the rest of the run
        if not isinstance(value, tuple):
            problem = non_negative_number(value)  # type: ignore[arg-type]
            if problem is None and not value <= high_bound:  # type: ignore[operator]
                return f"must lie {within}, got {{value}}"
            return problem
        if len(value) != 2:
            return "must be a number or a range LOW,HIGH, got {value}"
        low, high = value
        if not (math.isfinite(low) and math.isfinite(high)):
            return f"must be finite, got {low:g},{high:g}"
        if low < low_bound:
            return f"must not be negative, got {low:g},{high:g}"
        if max(low, high) > high_bound:
            return f"must lie {within} at both ends, got {low:g},{high:g}"
        return low_high(value)

    return check


def _release_rate(value: float) -> str | None:
    problem = non_negative_number(value)
    if problem is None and value > MAX_RELEASE_RATE:
        return (
            f"must be at most {MAX_RELEASE_RATE:.0f} particles per hour (the most a run's "
            "sources emit in all), got {value}"
        )
    return problem


def _between(low: float, high: float) -> Any:
    def check(value: object) -> str | None:
        if isinstance(value, int | float) and not isinstance(value, bool) and low <= value <= high:
            return None
        return f"must be a number from {low:g} to {high:g}, got {{value!r}}"

    return check


def _switch(value: object) -> str | None:
    if isinstance(value, bool | np.bool_):
        return None
    return "must be True or False, got {value!r}"


def _coefficient(
    name: str,
    default: float | None,
    unit: str,
    text: str,
    instead: str,
    default_text: str | None = None,
) -> Any:
    low, high = COEFFICIENT_BOUNDS[name]
    return setting(
        default,
        default_text=default_text,
        unit=unit,
        help=f"{text} From {low:g} to {high:g}. A range LOW,HIGH (Python: a (low, high) tuple) "
        "lets each member of an ensemble draw its own uniformly.",
        metavar="X|LOW,HIGH",
        cli="range",
        check=_coefficient_check(name),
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


_DISTANCE_UNITS = {"m": 1.0, "km": 1000.0}
_DISTANCE = re.compile(r"\s*(\d+(?:\.\d*)?|\.\d+)\s*(m|km)\s*")


def metres(text: str) -> float:
    """A distance as metres: a number with a unit, ``500m`` or ``2km``. Raises ValueError."""
    match = _DISTANCE.fullmatch(str(text).lower())
    if match is None:
        raise ValueError(f"not a distance: {text!r} (examples: 500m, 2km)")
    return float(match.group(1)) * _DISTANCE_UNITS[match.group(2)]


def _distance(value: str | None) -> str | None:
    if value is None:
        return None
    try:
        metres(value)
    except ValueError as error:
        return str(error).replace("{", "{{").replace("}", "}}")
    return None


def utc(text: str) -> datetime.datetime:
    """A time in ISO 8601 as a naive time in UTC: one with an offset (``+03:00``, ``Z``) is
    converted, one without is taken as UTC. Raises ValueError, or OverflowError for a time whose
    UTC lies outside the years 1 to 9999."""
    moment = datetime.datetime.fromisoformat(text)
    if moment.tzinfo is not None:
        moment = moment.astimezone(datetime.UTC).replace(tzinfo=None)
    return moment


def _instant(value: str | None) -> str | None:
    if value is None:
        return None
    try:
        moment = utc(value)
    except (TypeError, ValueError):
        return "must be a time in ISO 8601 (2026-03-01T06:00), got {value!r}"
    except OverflowError:
        moment = STOP_TIME
    if not FIRST_TIME <= moment < STOP_TIME:
        return f"must lie {_RANGE_TEXT}, got {{value!r}}"
    return None


#: A URL's scheme (http://, https://, s3://, file://...) at the start of a path.
_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://")


def remote(path: object) -> bool:
    """Whether ``path`` is a URL rather than a local file."""
    return isinstance(path, str) and _SCHEME.match(path) is not None


def _local_files(value: object) -> str | None:
    items = value if isinstance(value, tuple | list) else (value,)
    for item in items:
        if remote(item):
            url = str(item).replace("{", "{{").replace("}", "}}")
            return (
                f"cannot read {url!r}: remote reads are not supported; download the file "
                "first and give its local path"
            )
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
        check=_local_files,
        # The files choose the kind of run: they apply to both.
        applies=RUN_KINDS,
        group="forcing",
    )


def _coordinate_text(value: object) -> str:
    """A longitude or latitude of a (lon, lat) pair as its text: its repr, numpy's numbers as
    the Python numbers they hold; anything else as given, for the release's check to name."""
    if isinstance(value, np.floating):
        return repr(float(value))
    if isinstance(value, np.integer):
        return repr(int(value))
    return repr(value)


def _releases(given: object) -> tuple[str, ...]:
    """Releases as their command-line texts: a path or ``"LON,LAT"``, or a list of them and of
    (lon, lat) pairs of numbers."""
    if isinstance(given, str | os.PathLike):
        return (os.fspath(given),)
    items = []
    for item in given:  # type: ignore[attr-defined]
        if isinstance(item, str | os.PathLike):
            items.append(os.fspath(item))
        elif isinstance(item, tuple | list) and len(item) == 2:
            items.append(",".join(_coordinate_text(v) for v in item))
        else:
            items.append(str(item))
    return tuple(items)


class Window(NamedTuple):
    """A run on forcing in time: its start (datetime64[ns], UTC), its step and duration in
    seconds, its number of steps and its end, ``steps`` whole steps of the step's nanoseconds
    after the start (the last time it asks the forcing for); of a ``backward`` run, before
    the start, which is then its latest time."""

    start: np.datetime64
    step: float
    duration: float
    steps: int
    end: np.datetime64
    backward: bool = False

    @property
    def direction(self) -> int:
        """+1 when the run's clock runs forward, -1 when it runs backward."""
        return -1 if self.backward else 1

    @property
    def earliest(self) -> np.datetime64:
        """The earliest time of the run (its start, or the end of a backward run)."""
        return self.end if self.backward else self.start

    @property
    def latest(self) -> np.datetime64:
        """The latest time of the run (its end, or the start of a backward run)."""
        return self.start if self.backward else self.end

    def time_of(self, step: float) -> np.datetime64:
        """The time after ``step`` steps (datetime64[ns]), rounded to the nanosecond."""
        offset = round(step * self.step * _NS_PER_SECOND) * self.direction
        return self.start + np.timedelta64(offset, "ns")


#: How far a duration may be from a whole number of steps, as a share of the step: the rounding
#: of decimal lengths (0.1h in 6min steps), never a step's worth.
WHOLE_STEPS_TOLERANCE = 1e-9


@dataclass(frozen=True)
class ForcingOptions:
    """A run on real currents and winds: the forcing files and the run's physical settings.
    Without currents or winds a run uses the simulator's own fields and none of these."""

    currents: tuple[Any, ...] | None = _files("currents")
    winds: tuple[Any, ...] | None = _files("winds")
    start: str | None = setting(
        None,
        unit="UTC",
        help="Start of a run on forcing, ISO 8601 (2026-03-01T06:00): in UTC, or converted to "
        "it from the offset it carries (2026-03-01T09:00+03:00); from 1678 to 2261.",
        metavar="TIME",
        check=_instant,
        applies=(FORCED,),
        group="run",
    )
    duration: str | None = setting(
        None,
        unit="",
        help="Length of a run on forcing (48h, 90min, 2d); a whole number of time steps "
        "({step}), at least one.",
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
    windage: float | tuple[float, float] | None = _coefficient(
        "windage",
        None,
        "1",
        f"Share of the 10 m wind that moves the spill; by default {WINDAGE_WITHOUT_STOKES:g}, "
        f"or {WINDAGE_WITH_STOKES:g} when the run adds the Stokes drift of {{waves}} "
        "({stokes}), which then carries the waves' part of the wind-driven drift.",
        "{kw}",
        default_text=f"{WINDAGE_WITHOUT_STOKES:g} ({WINDAGE_WITH_STOKES:g} with Stokes drift)",
    )
    current_factor: float | tuple[float, float] = _coefficient(
        "current_factor", 1.0, "1", "Factor on the currents' velocity.", "{kc}"
    )
    diffusivity: float | tuple[float, float] = _coefficient(
        "diffusivity", 1.0, "m2 s-1", "Horizontal diffusivity of the spill.", "{gamma} (cells)"
    )
    release_rate: float = setting(
        100.0,
        unit="particles per hour",
        help="Particles each source releases per hour, while {fuel} lasts; or each of the "
        "{release} over its window, unless it gives a count.",
        check=_release_rate,
        applies=(FORCED,),
        instead="{flow} (particles per step)",
        group="release",
    )
    release: tuple[str, ...] | None = setting(
        None,
        unit="",
        help="A release on forcing: a point LON,LAT (degrees east and north), or a geometry file "
        "(GeoJSON, shapefile, KML, GML) of points, lines and polygons in the CRS it states; "
        "repeat for several. Each starts at {release_start} (or the run's start) and lasts to "
        "{release_end}, unless a feature's properties say (start, end, time, count, rate): "
        'see "Releases at places and times" in docs/cli.md.',
        metavar="LON,LAT|FILE",
        cli="repeat",
        parse=str,
        applies=(FORCED,),
        instead="{sources}",
        group="release",
    )
    release_start: str | None = setting(
        None,
        unit="UTC",
        help="When the {release} begin, ISO 8601 (in UTC, or converted from its offset); by "
        "default the run's {start}.",
        metavar="TIME",
        check=_instant,
        applies=(FORCED,),
        group="release",
    )
    release_end: str | None = setting(
        None,
        unit="UTC",
        help="When the {release} end, ISO 8601: they release {release_rate} particles per hour "
        "(or {release_count} in all) from {release_start} to then; without it a release is "
        "instantaneous.",
        metavar="TIME",
        check=_instant,
        applies=(FORCED,),
        group="release",
    )
    release_count: int | None = setting(
        None,
        unit="particles",
        help="Particles each of the {release} releases in all (over its window, if it has "
        "one); an instantaneous release needs it.",
        metavar="N",
        check=at_least(1, optional=True),
        applies=(FORCED,),
        group="release",
    )
    release_snap: str | None = setting(
        None,
        unit="",
        help="How far a {release} on land may be moved to the nearest water cell (500m, 2km); "
        "by default a release on land is refused.",
        metavar="DISTANCE",
        check=_distance,
        applies=(FORCED,),
        group="release",
    )
    backward: bool = setting(
        False,
        unit="",
        help="Run backward in time: from where and when the oil was found (the {release} or "
        "{sources}, at {start}, the run's latest time) back for {duration}, the particles "
        "moved against the currents, the windage and the Stokes drift and spread by the same "
        "{diffusivity}: where the oil may have come from, and when. Not for an oil spill.",
        flags=("--backward", "--forward"),
        cli="switch",
        check=_switch,
        applies=(FORCED,),
        group="run",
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
        check=_local_files,
        applies=(FORCED,),
        group="forcing",
    )
    time_origin: str | None = setting(
        None,
        unit="UTC",
        help="Date and time, ISO 8601 (2024-07-01T00:00), that the times of {currents} count "
        "from when their files give none (CROCO's seconds since the start of its run): in UTC, "
        "or converted to it from the offset it carries; from 1678 to 2261.",
        metavar="TIME",
        check=_instant,
        applies=(FORCED,),
        group="forcing",
    )

    waves: tuple[Any, ...] | None = setting(
        None,
        unit="",
        help="Wave files (NetCDF: Copernicus Marine VHM0, WAVEWATCH III hs, ERA5 swh) giving "
        "the significant wave height, for the weathering of oil, and the surface Stokes drift "
        "where they carry it ({stokes}); repeat for several files, joined along time.",
        metavar="FILE",
        cli="repeat",
        parse=str,
        check=_local_files,
        applies=(FORCED,),
        group="forcing",
    )
    stokes: str = setting(
        "auto",
        unit="",
        help="Whether the surface Stokes drift of {waves} (Copernicus Marine VSDX/VSDY, "
        "WAVEWATCH III uuss/vuss, ERA5 ust/vst) is added to the currents: auto adds it when "
        "the wave files carry it, on requires it, off leaves it out (the drift is then that "
        "of a run without waves). With it, {windage} is by default the smaller share.",
        check=one_of("auto", "on", "off"),
        choices=("auto", "on", "off"),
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
        if self.release is not None:
            object.__setattr__(self, "release", _releases(self.release))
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

    def windage_for(self, stokes: bool) -> float | tuple[float, float]:
        """The windage of a run that adds the Stokes drift (``stokes``) or not: the one given,
        else ``WINDAGE_WITH_STOKES`` or ``WINDAGE_WITHOUT_STOKES``."""
        if self.windage is not None:
            return self.windage
        return WINDAGE_WITH_STOKES if stokes else WINDAGE_WITHOUT_STOKES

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

    def window(self) -> Window:
        """The run's ``Window``, its settings checked together: a duration of at least one
        step and a whole number of them, at most ``MAX_STEPS``, an end within the times a run
        keeps, and a release of particles per step that a run's sources can emit. Raises
        ScenarioError naming the settings."""
        if self.start is None:
            raise ScenarioError.naming("a run on forcing needs {start}")
        if self.duration is None:
            raise ScenarioError.naming("a run on forcing needs {duration}")
        for item, check in (
            ("start", _instant),
            ("duration", length_of_time),
            ("step", length_of_time),
        ):
            problem = check(getattr(self, item))
            if problem is not None:
                raise ScenarioError.naming(f"{{{item}}} {problem}", value=getattr(self, item))
        start = utc(self.start)
        step = seconds(self.step)
        duration = seconds(self.duration)
        texts = {"duration_text": self.duration, "step_text": self.step}
        if round(step * _NS_PER_SECOND) < 1:
            raise ScenarioError.naming(
                "{step} must be at least 1 ns (the resolution of a run's times), got {step_text}",
                step_text=self.step,
            )
        steps = round(duration / step)
        if steps < 1:
            raise ScenarioError.naming(
                "{duration} {duration_text} is shorter than one time step ({step} "
                "{step_text}): a run takes at least one",
                **texts,
            )
        if steps > MAX_STEPS:
            raise ScenarioError.naming(
                "{duration} {duration_text} in time steps ({step}) of {step_text} makes "
                "{count} steps, more than the {limit} a run takes",
                **texts,
                count=f"{steps:,}",
                limit=f"{MAX_STEPS:,}",
            )
        if abs(steps * step - duration) > WHOLE_STEPS_TOLERANCE * step:
            raise ScenarioError.naming(
                "{duration} must be a whole number of time steps ({step} {step_text}), got "
                "{duration_text}",
                **texts,
            )
        # Python's integers: a step of many years times the steps overflows no 64 bits here.
        first = _ns(start)
        if self.backward:
            last = first - steps * round(step * _NS_PER_SECOND)
            if last < _ns(FIRST_TIME):
                raise ScenarioError.naming(
                    "{duration} {duration_text} back from {start} {start_text} ({backward}) "
                    "ends before 1678-01-01 (UTC), the first day a run's times can reach",
                    duration_text=self.duration,
                    start_text=self.start,
                )
        else:
            last = first + steps * round(step * _NS_PER_SECOND)
        if last >= _ns(STOP_TIME):
            raise ScenarioError.naming(
                "{duration} {duration_text} from {start} {start_text} ends past 2261-12-31 "
                "(UTC), the last day a run's times can reach",
                duration_text=self.duration,
                start_text=self.start,
            )
        per_step = self.release_rate * step / 3600.0
        if per_step > INT32_MAX:
            raise ScenarioError.naming(
                "{release_rate} {rate} in time steps ({step}) of {step_text} releases {count} "
                "particles per step from each source, more than the {limit} a run's sources "
                "emit in all",
                rate=f"{self.release_rate:g}",
                step_text=self.step,
                count=f"{per_step:,.0f}",
                limit=f"{INT32_MAX:,}",
            )
        return Window(
            start=np.datetime64(first, "ns"),
            step=step,
            duration=duration,
            steps=steps,
            end=np.datetime64(last, "ns"),
            backward=self.backward,
        )

    @property
    def forced(self) -> bool:
        return bool(self.currents or self.winds)

    @property
    def kind(self) -> str:
        """The kind of run these settings make: on forcing when they name files."""
        return FORCED if self.forced else OWN
