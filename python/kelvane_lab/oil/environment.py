"""The sea a spill weathers in: the wind speed, the wave height, the sea temperature and the
sea water's density on the map's cells at any time of a run, from the forcing files where they
carry them, else from the settings."""

from __future__ import annotations

import numpy as np
import xarray as xr

from kelvane_lab.forcing.drift import ForcingOnMap
from kelvane_lab.oil.spill import Environment
from kelvane_lab.scenarios.settings.declarations import ScenarioError
from kelvane_lab.scenarios.settings.forcing import ForcingOptions
from kelvane_lab.scenarios.settings.oil import OilOptions

__all__ = ["environment_for"]

KELVIN = 273.15


def environment_for(
    on_map: ForcingOnMap,
    forcing: ForcingOptions,
    oil: OilOptions,
    properties: object,
    *,
    currents: xr.Dataset | None,
    winds: xr.Dataset | None,
) -> Environment:
    """The sea of a spill on ``on_map``'s forcing and ``forcing``'s and ``oil``'s settings."""
    from kelvane_lab.forcing.scalars import sea_water_density, wind_speed_on_map

    sources: dict[str, str] = {}
    if winds is not None:
        speed = wind_speed_on_map(on_map, winds, member=0)
        wind = speed.at
        sources["wind_speed"] = "winds files"
        if oil.wind_speed is not None:
            raise ScenarioError.naming(
                "{wind_speed} is for runs without {winds}; this run weathers in the winds' speed"
            )
    elif oil.wind_speed is not None:
        value = float(oil.wind_speed)

        def wind(time: int) -> float:
            return value

        sources["wind_speed"] = f"{value:g} m/s (setting)"
    else:
        raise ScenarioError.naming(
            "an oil spill without {winds} needs {wind_speed}: the 10 m wind that weathers it"
        )
    temperature_c = float(getattr(forcing, "water_temperature", 15.0))
    salinity = float(getattr(forcing, "salinity", 35.0))
    temperature_k = temperature_c + KELVIN
    density = float(sea_water_density(np.array(temperature_k), np.array(salinity)))
    sources["temperature"] = f"{temperature_c:g} °C (setting)"
    sources["salinity"] = f"{salinity:g} (setting)"
    sources["wave_height"] = "from the wind (Pierson-Moskowitz, fully developed sea)"

    def temperature(time: int) -> float:
        return temperature_k

    def water_density(time: int) -> float:
        return density

    return Environment(
        wind_speed=wind,
        wave_height=None,
        temperature=temperature,
        water_density=water_density,
        sources=sources,
    )
