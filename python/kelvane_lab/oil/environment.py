"""The sea a spill weathers in: the wind speed, the wave height, the sea temperature and the
sea water's density on the map's cells at any time of a run, from the forcing files where they
carry them (``kelvane_lab.scenarios.sea_state``), else from the settings."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.forcing.scalars import ConstantField
from kelvane_lab.oil.spill import Environment

if TYPE_CHECKING:
    from kelvane_lab.scenarios.settings.oil import OilOptions

__all__ = ["Constant", "environment_for"]


class Constant:
    """A field with one value everywhere and at all times (picklable, for Ray's members)."""

    def __init__(self, value: float) -> None:
        self.value = value

    def __call__(self, time: int, cells: np.ndarray) -> float:
        return self.value


def environment_for(forcing: object, oil: OilOptions) -> Environment:
    """The sea of a spill on a run on forcing (``kelvane_lab.scenarios.drift.Forcing``) with
    ``oil``'s settings; raises ScenarioError naming what is missing."""
    # Imported here: the scenarios package imports this module.
    from kelvane_lab.scenarios.sea_state import sea_state
    from kelvane_lab.scenarios.settings.declarations import ScenarioError

    sea = sea_state(forcing)  # type: ignore[arg-type]
    options = forcing.forcing  # type: ignore[attr-defined]
    sources: dict[str, str] = {}
    wind: Callable[[int, np.ndarray], np.ndarray | float]
    if sea.wind_speed is not None:
        if oil.wind_speed is not None:
            raise ScenarioError.naming(
                "{wind_speed} is for runs without {winds}; this run weathers in the winds' speed"
            )
        wind = sea.wind_speed.at_cells
        sources["wind_speed"] = "the winds files"
    elif oil.wind_speed is not None:
        value = float(oil.wind_speed)

        wind = Constant(value)

        sources["wind_speed"] = f"{value:g} m/s ({{wind_speed}})"
    else:
        raise ScenarioError.naming(
            "an oil spill without {winds} needs {wind_speed}: the 10 m wind that weathers it"
        )
    waves = None if sea.wave_height is None else sea.wave_height.at_cells
    sources["wave_height"] = (
        "the waves files"
        if waves is not None
        else "the wind, fully developed sea (Pierson and Moskowitz 1964)"
    )
    defaults = {f.name: f.default for f in dataclasses.fields(options)}
    for name, unit in (("water_temperature", "°C"), ("salinity", "PSU")):
        from_files = not isinstance(getattr(sea, name), ConstantField)
        if from_files and getattr(options, name) != defaults[name]:
            raise ScenarioError.naming(
                f"{{{name}}} is for currents that carry none; {{currents}} carry the sea's "
                f"{name.replace('_', ' ')}"
            )
        sources[name] = (
            "the currents files" if from_files else f"{getattr(options, name):g} {unit} (setting)"
        )
    return Environment(
        wind_speed=wind,
        wave_height=waves,
        temperature=sea.water_temperature.at_cells,
        water_density=sea.water_density_at_cells,
        sources={k: v.replace("{wind_speed}", "setting") for k, v in sources.items()},
    )
