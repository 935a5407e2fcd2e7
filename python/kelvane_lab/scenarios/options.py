"""The settings of runs and ensembles besides the scenario's own: how long and how often, what
varies between members, and how members are run. Each is declared once here (see
``kelvane_lab.scenarios.settings``)."""

from __future__ import annotations

import datetime
import math
import os
import re
from dataclasses import dataclass
from typing import Any

from kelvane_lab.scenarios.backends import BACKENDS
from kelvane_lab.scenarios.scenario import Scenario
from kelvane_lab.scenarios.settings import (
    ScenarioError,
    Setting,
    at_least,
    check_all,
    in_range,
    low_high,
    not_negative,
    one_of,
    setting,
    settings_of,
    whole_number,
)

__all__ = [
    "COEFFICIENT_NAMES",
    "ENSEMBLE_SETTINGS",
    "MAX_ENSEMBLE_STEPS",
    "MAX_MEMBERS",
    "MAX_STEPS",
    "RANGE_NAMES",
    "RUN_SETTINGS",
    "EnsembleOptions",
    "ForcingOptions",
    "RunOptions",
    "Variation",
]


#: The most steps a run, or each member of an ensemble, takes.
MAX_STEPS = 10_000_000
#: The most members an ensemble has, and the most steps it takes in all.
MAX_MEMBERS = 100_000
MAX_ENSEMBLE_STEPS = 100_000_000


def _steps() -> Any:
    return setting(
        300,
        unit="steps",
        help="Time steps to simulate.",
        check=whole_number(0, MAX_STEPS, below="must not be negative, got {value}"),
    )


@dataclass(frozen=True)
class RunOptions:
    """How long a run goes and how often it keeps a snapshot."""

    steps: int = _steps()
    every: int = setting(
        10, unit="steps", help="Take a snapshot every K steps.", metavar="K", check=at_least(1)
    )


def _range(name: str) -> Any:
    return setting(
        None,
        name=f"{name}_range",
        unit="1",
        help=f"Draw each member's {{{name}}} uniformly between LOW and HIGH.",
        metavar="LOW,HIGH",
        cli="pair",
        check=low_high,
    )


# The scenario settings an ensemble can draw per member.
RANGE_NAMES = ("kw", "kc", "gamma", "flow")


@dataclass(frozen=True)
class Variation:
    """What varies between members besides the simulator seed.

    ``kw``, ``kc``, ``gamma`` and ``flow`` are ``(low, high)`` ranges drawn uniformly (None:
    the scenario's value for every member). ``jitter`` moves each source cell by up to that many
    cells along each axis, onto a water cell (0: the sources stay).
    """

    kw: tuple[float, float] | None = _range("kw")
    kc: tuple[float, float] | None = _range("kc")
    gamma: tuple[float, float] | None = _range("gamma")
    flow: tuple[float, float] | None = _range("flow")
    jitter: int = setting(
        0,
        unit="cells",
        help="Move each source by up to this many cells per member (onto water).",
        check=not_negative,
    )

    def __post_init__(self) -> None:
        for name in RANGE_NAMES:
            bounds = getattr(self, name)
            if bounds is not None:
                low, high = bounds
                object.__setattr__(self, name, (float(low), float(high)))

    def check(self) -> None:
        check_all(self)

    def attributes(self) -> dict[str, object]:
        attrs: dict[str, object] = {
            f"{name}_range": "none" if getattr(self, name) is None else list(getattr(self, name))
            for name in RANGE_NAMES
        }
        attrs["source_jitter"] = self.jitter
        return attrs


def _non_negative(value: float) -> str | None:
    if math.isfinite(value) and value >= 0:
        return None
    return "must be a finite number, at least 0, got {value}"


def _master_seed(value: int) -> str | None:
    # Stored with the ensemble as a 64-bit attribute.
    return whole_number(0, 2**63 - 1, below="must not be negative for an ensemble, got {value}")(
        value
    )


@dataclass(frozen=True)
class EnsembleOptions:
    """How many members, from which master seed, for how long, what to report and where the
    members run."""

    members: int = setting(
        32,
        unit="",
        help="Number of members.",
        flags=("--members", "-n"),
        check=at_least(1, high=MAX_MEMBERS),
    )
    seed: int = setting(
        0,
        unit="",
        help="Master seed; every member's seeds are spawned from it.",
        check=_master_seed,
    )
    steps: int = _steps()
    arrival_percentile: float = setting(
        10.0,
        unit="percent",
        help="Low percentile of the first-arrival step to report.",
        check=in_range(0.0, 100.0),
    )
    backend: str = setting(
        "local",
        unit="",
        help="Where the members run: threads here (local) or Ray tasks (ray).",
        check=one_of(*BACKENDS),
        choices=BACKENDS,
    )
    workers: int | None = setting(
        None,
        unit="",
        help="Threads (local) or CPUs of the local Ray; default every core.",
        check=at_least(1, optional=True),
    )
    address: str | None = setting(
        None,
        unit="",
        help="Ray cluster to join (HOST:PORT or auto); without it a local Ray starts.",
    )
    chunk_size: int | None = setting(
        None,
        unit="",
        help="Members per Ray task; default about two tasks per CPU.",
        check=at_least(1, optional=True),
    )


#: The physical settings of a run on forcing that an ensemble's members may draw from a range.
COEFFICIENT_NAMES = ("windage", "current_factor", "diffusivity")


def _value_or_range(value: object) -> str | None:
    if not isinstance(value, tuple):
        return _non_negative(value)  # type: ignore[arg-type]
    if len(value) != 2:
        return "must be a number or a range LOW,HIGH, got {value}"
    low, high = value
    if not (math.isfinite(low) and math.isfinite(high)):
        return f"must be finite, got {low:g},{high:g}"
    if low < 0:
        return f"must not be negative, got {low:g},{high:g}"
    return low_high(value)


def _coefficient(default: float, unit: str, text: str) -> Any:
    return setting(
        default,
        unit=unit,
        help=text + " A range LOW,HIGH (Python: a (low, high) tuple) lets each member of an "
        "ensemble draw its own uniformly.",
        metavar="X|LOW,HIGH",
        cli="range",
        check=_value_or_range,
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


def _duration(value: str | None) -> str | None:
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
    )
    duration: str | None = setting(
        None,
        unit="",
        help="Length of a run on forcing (48h, 90min, 2d); a whole number of {step}s.",
        metavar="LENGTH",
        check=_duration,
    )
    step: str = setting(
        "10min",
        unit="",
        help="Time-step length of a run on forcing (600s, 10min, 1h).",
        metavar="LENGTH",
        check=_duration,
    )
    windage: float | tuple[float, float] = _coefficient(
        0.03, "1", "Share of the 10 m wind that moves the spill."
    )
    current_factor: float | tuple[float, float] = _coefficient(
        1.0, "1", "Factor on the currents' velocity."
    )
    diffusivity: float | tuple[float, float] = _coefficient(
        1.0, "m2 s-1", "Horizontal diffusivity of the spill."
    )
    release_rate: float = setting(
        100.0,
        unit="particles per hour",
        help="Particles each source releases per hour, while {fuel} lasts.",
        check=_non_negative,
    )
    land: str = setting(
        "nearest",
        unit="",
        help="Drift of a water cell where the forcing has only land around it: that of the "
        "nearest forcing point, or zero.",
        check=one_of("nearest", "zero"),
        choices=("nearest", "zero"),
    )
    forcing_member: int | None = setting(
        None,
        unit="",
        help="Forecast member K (0 the first, usually the control) to drift on, of forcing "
        "files that carry an ensemble forecast's members; by default a run takes the first, "
        "and member k of an ensemble forecast member k mod M (of M).",
        metavar="K",
        check=at_least(0, optional=True),
    )

    def __post_init__(self) -> None:
        for name in ("currents", "winds"):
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

    def refuse_unused(self) -> None:
        """Without currents or winds a changed forcing setting would go unused: refuse it."""
        for item in settings_of(ForcingOptions):
            if getattr(self, item.field) != item.default:
                raise ScenarioError.naming(
                    f"{{{item.name}}} applies to runs on {{currents}} or {{winds}}"
                )


#: The settings of a run, in the order the command line lists them.
RUN_SETTINGS: tuple[Setting, ...] = (
    settings_of(RunOptions) + settings_of(Scenario) + settings_of(ForcingOptions)
)
#: The settings of an ensemble: the members draw their simulator seeds, so the scenario's seeds
#: are not among them.
ENSEMBLE_SETTINGS: tuple[Setting, ...] = (
    settings_of(EnsembleOptions)
    + settings_of(Scenario, exclude=("seed", "reset_seed"))
    + settings_of(Variation)
    + settings_of(ForcingOptions)
)
