"""The settings of runs and ensembles besides the scenario's own: how long and how often, what
varies between members, and how members are run. Each is declared once here (see
``kelvane_lab.scenarios.settings.declarations``); those of runs on forcing are in
``kelvane_lab.scenarios.settings.forcing``."""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Any

from kelvane_lab.scenarios.settings.declarations import (
    MAX_STEPS,
    OWN,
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
from kelvane_lab.scenarios.settings.forcing import (
    COEFFICIENT_NAMES,
    WHOLE_STEPS_TOLERANCE,
    ForcingOptions,
    length_of_time,
    seconds,
)
from kelvane_lab.scenarios.settings.oil import OilOptions
from kelvane_lab.scenarios.settings.scenario import Scenario

__all__ = [
    "BACKENDS",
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

#: Where the members of an ensemble run: threads here, or Ray tasks.
BACKENDS = ("local", "ray")


#: The most members an ensemble has, and the most steps it takes in all.
MAX_MEMBERS = 100_000
MAX_ENSEMBLE_STEPS = 100_000_000


def _steps() -> Any:
    return setting(
        300,
        unit="steps",
        help="Time steps to simulate.",
        check=whole_number(0, MAX_STEPS, below="must not be negative, got {value}"),
        applies=(OWN,),
        instead="{duration} and {step}",
    )


def snapshot_interval(value: object) -> str | None:
    """The check of ``every``: a whole number of steps, at least 1, or a length of time."""
    if isinstance(value, str):
        return length_of_time(value)
    return at_least(1)(value)


def parse_snapshot_interval(text: str) -> int | str:
    """``every`` as the command line gives it: digits are a number of steps, anything else a
    length of time (checked by ``snapshot_interval``)."""
    stripped = text.strip()
    return int(stripped) if re.fullmatch(r"[+-]?\d+", stripped) else text


@dataclass(frozen=True)
class RunOptions:
    """How long a run goes and how often it keeps a snapshot."""

    steps: int = _steps()
    every: int | str = setting(
        10,
        unit="steps",
        help="Take a snapshot every K steps; on forcing also a length of time (1h, 30min), a "
        "whole number of time steps ({step}).",
        metavar="K",
        check=snapshot_interval,
        parse=parse_snapshot_interval,
        group="outputs",
    )

    def snapshot_steps(self, step: float | None) -> int:
        """``every`` in steps: a whole number as it is, a length of time (``1h``) in time
        steps of ``step`` seconds, which a run on forcing has (None: a run on the simulator's
        own fields, which counts steps only). Raises ScenarioError naming the settings."""
        every = self.every
        if not isinstance(every, str):
            return int(every)
        if step is None:
            raise ScenarioError.naming(
                "{every} is a number of steps on runs without {currents} or {winds} (which "
                "count no time), got {value}",
                value=every,
            )
        length = seconds(every)
        steps = round(length / step)
        if steps < 1 or abs(steps * step - length) > WHOLE_STEPS_TOLERANCE * step:
            raise ScenarioError.naming(
                "{every} must be a whole number of time steps ({step} {length}), at least one, "
                "got {value}",
                value=every,
                length=f"{step:g}s",
            )
        return steps


# What a run on forcing takes in place of a range of a simulator coefficient.
INSTEAD_ON_FORCING = {
    "kw": "a range of {windage}",
    "kc": "a range of {current_factor}",
    "gamma": "a range of {diffusivity}",
    "flow": "{release_rate}",
}


def _range(name: str) -> Any:
    return setting(
        None,
        name=f"{name}_range",
        unit="1",
        help=f"Draw each member's {{{name}}} uniformly between LOW and HIGH.",
        metavar="LOW,HIGH",
        cli="pair",
        check=low_high,
        applies=(OWN,),
        instead=INSTEAD_ON_FORCING.get(name),
        group="ensemble",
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
        group="ensemble",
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
        group="ensemble",
        flags=("--members", "-n"),
        check=at_least(1, high=MAX_MEMBERS),
    )
    seed: int = setting(
        0,
        unit="",
        help="Master seed; every member's seeds are spawned from it.",
        group="ensemble",
        check=_master_seed,
    )
    steps: int = _steps()
    arrival_percentile: float = setting(
        10.0,
        unit="percent",
        help="Low percentile of the first-arrival step to report.",
        group="ensemble",
        check=in_range(0.0, 100.0),
    )
    backend: str = setting(
        "local",
        unit="",
        help="Where the members run: threads here (local) or Ray tasks (ray).",
        group="ensemble",
        check=one_of(*BACKENDS),
        choices=BACKENDS,
    )
    workers: int | None = setting(
        None,
        unit="",
        help="Threads (local) or CPUs of the local Ray; default every core.",
        group="ensemble",
        check=at_least(1, optional=True),
    )
    address: str | None = setting(
        None,
        unit="",
        help="Ray cluster to join (HOST:PORT or auto); without it a local Ray starts.",
        group="ensemble",
    )
    chunk_size: int | None = setting(
        None,
        unit="",
        help="Members per Ray task; default about two tasks per CPU.",
        group="ensemble",
        check=at_least(1, optional=True),
    )


#: The settings of a run, in the order the command line lists them.
RUN_SETTINGS: tuple[Setting, ...] = (
    settings_of(RunOptions)
    + settings_of(Scenario)
    + settings_of(ForcingOptions)
    + settings_of(OilOptions)
)
#: The settings of an ensemble: the members draw their simulator seeds, so the scenario's seeds
#: are not among them.
ENSEMBLE_SETTINGS: tuple[Setting, ...] = (
    settings_of(EnsembleOptions)
    + settings_of(Scenario, exclude=("seed", "reset_seed"))
    + settings_of(Variation)
    + settings_of(ForcingOptions)
    + settings_of(OilOptions)
)
