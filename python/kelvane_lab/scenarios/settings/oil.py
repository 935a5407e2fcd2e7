"""The settings of an oil spill on forcing: which oil, how much, released how, what the particles
resolve, how thick a film a cell holds, how the coast holds oil and which weathering processes
run. Each is declared once here (see ``kelvane_lab.scenarios.settings.declarations``); they
apply to runs on forcing only, and all but ``oil`` and ``amount`` need ``oil`` given."""

from __future__ import annotations

import math
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from kelvane_lab.scenarios.settings.declarations import (
    FORCED,
    INT32_MAX,
    ScenarioError,
    Setting,
    in_range,
    setting,
    whole_number,
)
from kelvane_lab.scenarios.settings.forcing import length_of_time

__all__ = ["PROCESSES", "OilOptions", "processes_of"]

#: The weathering processes a spill runs, each of which can be left out.
PROCESSES = ("evaporation", "emulsification", "dispersion", "spreading")

#: The most particles an oil spill is split into.
MAX_OIL_PARTICLES = 50_000_000


def processes_of(text: str) -> tuple[str, ...]:
    """``"evaporation,dispersion"`` -> the processes named, in the order of ``PROCESSES``;
    ``"all"`` and ``"none"`` name all and none. Raises ValueError."""
    words = [w.strip().lower() for w in str(text).split(",") if w.strip()]
    if words == ["all"]:
        return PROCESSES
    if words == ["none"]:
        return ()
    unknown = [w for w in words if w not in PROCESSES]
    if unknown or not words:
        raise ValueError(
            f"must list processes among {', '.join(PROCESSES)} (or all, none), got {text!r}"
        )
    return tuple(p for p in PROCESSES if p in words)


def _processes(value: str) -> str | None:
    try:
        processes_of(value)
    except ValueError as error:
        return str(error).replace("{", "{{").replace("}", "}}")
    return None


def _amount(value: str | None) -> str | None:
    if value is None:
        return None
    from kelvane_lab.oil.amounts import parse_amount
    from kelvane_lab.oil.errors import OilError

    try:
        parse_amount(value)
    except OilError as error:
        text = str(error)
        # The amounts module names the setting as the command line spells it.
        for prefix in ("--amount ", "amount "):
            text = text.removeprefix(prefix)
        return text.replace("{", "{{").replace("}", "}}")
    return None


def _positive(high: float, unit: str, optional: bool = False) -> Any:
    def check(value: float | None) -> str | None:
        if value is None and optional:
            return None
        if not isinstance(value, int | float) or isinstance(value, bool):
            return "must be a number, got {value!r}"
        if not (math.isfinite(value) and 0 < value <= high):
            return f"must be above 0 and at most {high:g} {unit}, got {{value}}"
        return None

    return check


def _oil_setting(default: object, **kwargs: Any) -> Any:
    return setting(default, applies=(FORCED,), group="oil", **kwargs)


@dataclass(frozen=True)
class OilOptions:
    """An amount of a named oil spilled on forcing, and how it weathers and strands. Without
    ``oil`` a run on forcing moves particles that carry nothing, and none of these but ``oil``
    and ``amount`` may be given."""

    oil: str | None = _oil_setting(
        None,
        unit="",
        help="Oil spilled, by name or ADIOS id (kelvane oils search TEXT), or an ADIOS JSON "
        "record file; with {amount}, the particles carry its mass and weather.",
        metavar="NAME",
        parse=str,
    )
    amount: str | None = _oil_setting(
        None,
        unit="",
        help="Amount of {oil} spilled, a mass or a volume with its unit (500t, 2000m3, 50bbl).",
        metavar="AMOUNT",
        check=_amount,
        parse=str,
    )
    particles: int = _oil_setting(
        5000,
        unit="particles",
        help="Particles the amount is split over: a resolution, not an amount.",
        metavar="N",
        check=whole_number(1, MAX_OIL_PARTICLES),
    )
    release_duration: str | None = _oil_setting(
        None,
        unit="",
        help="Release the amount at a constant rate over this length of time from {start} "
        "(6h, 90min); by default all of it in the first step.",
        metavar="LENGTH",
        check=length_of_time,
        parse=str,
    )
    terminal_thickness: float = _oil_setting(
        100.0,
        unit="µm",
        help="Thickness of the thinnest film a slick spreads to: a cell holds at most this "
        "thickness of oil over its area.",
        metavar="UM",
        check=_positive(1e5, "µm"),
    )
    refloat_half_life: float = _oil_setting(
        1.0,
        unit="hours",
        help="Half-life of stranded oil on the coast before it refloats.",
        metavar="HOURS",
        check=_positive(1e6, "hours"),
    )
    coast_capacity: float | None = _oil_setting(
        None,
        unit="t",
        help="Tonnes of oil a coastal cell holds at most; oil beyond it stays afloat (default "
        "no limit).",
        metavar="TONNES",
        check=_positive(1e9, "t", optional=True),
    )
    threshold: float = _oil_setting(
        1.0,
        unit="g m-2",
        help="Oil per area above which a cell counts as oiled (oiled area, ensemble "
        "exceedance probabilities).",
        metavar="G_M2",
        check=_positive(1e7, "g m-2"),
    )
    weathering: str = _oil_setting(
        "all",
        unit="",
        help="Weathering processes to run, comma-separated: evaporation, emulsification, "
        "dispersion, spreading, or all or none.",
        metavar="LIST",
        check=_processes,
        parse=str,
    )
    wind_speed: float | None = _oil_setting(
        None,
        unit="m s-1",
        help="10 m wind speed that weathers the oil of a run without {winds} (needed there).",
        metavar="M_S",
        check=lambda value: None if value is None else in_range(0.0, 60.0)(value),
    )

    def __post_init__(self) -> None:
        if self.oil is not None and not isinstance(self.oil, str):
            object.__setattr__(self, "oil", str(self.oil))

    @property
    def spilled(self) -> bool:
        return self.oil is not None

    def refuse_incomplete(self, given: Iterable[Setting]) -> None:
        """An oil needs an amount and the other way round, the spill's settings need both, and
        the particle settings an oil spill replaces are refused on one."""
        names = {item.name for item in given}
        if self.oil is None and self.amount is not None:
            raise ScenarioError.naming("{amount} needs {oil}: name the oil that is spilled")
        if self.oil is not None and self.amount is None:
            raise ScenarioError.naming("{oil} needs {amount}: how much is spilled (500t, 2000m3)")
        if self.oil is None:
            for name in OIL_ONLY:
                if name in names:
                    raise ScenarioError.naming(
                        f"{{{name}}} applies to oil spills; give {{oil}} and {{amount}}"
                    )
            return
        for name, instead in REPLACED_ON_OIL.items():
            if name in names:
                raise ScenarioError.naming(
                    f"{{{name}}} does not apply to oil spills; use {instead}"
                )


#: The settings that only mean something for an oil spill.
OIL_ONLY = (
    "particles",
    "release_duration",
    "terminal_thickness",
    "refloat_half_life",
    "coast_capacity",
    "threshold",
    "weathering",
    "wind_speed",
    # The sea state, which only the weathering reads (the wave files also give the Stokes drift
    # of any run on forcing).
    "water_temperature",
    "salinity",
)

#: The particle settings an oil spill sets itself, and what to use instead.
REPLACED_ON_OIL = {
    "cap": "{terminal_thickness} (a cell holds that thickness of oil)",
    "fuel": "{amount} and {particles}",
    "release_rate": "{release_duration} (the amount is released at a constant rate)",
}

assert INT32_MAX >= MAX_OIL_PARTICLES
