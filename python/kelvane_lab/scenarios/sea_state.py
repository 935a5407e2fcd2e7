"""The sea state of a run on forcing, on the map's cells: what the weathering of oil needs.

``sea_state`` reads the wave files (``waves``) and the sea-water temperature and salinity of the
currents files, when every one of them carries them, over the map's box and the run's window,
as the currents and winds are read (``kelvane_lab.forcing.readers.scalars``), and puts them with
the winds' speed on the map's cells (``kelvane_lab.forcing.scalars.ScalarsOnMap``); where the
currents carry no temperature or salinity, the settings ``water_temperature`` and ``salinity``
hold everywhere. A run's drift does not depend on any of it: nothing here is read unless asked.
"""

from __future__ import annotations

from typing import Protocol

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.scalars import carried, open_scalar
from kelvane_lab.forcing.scalars import KEEP, ScalarsOnMap
from kelvane_lab.maps.georef import Georef
from kelvane_lab.scenarios.settings.forcing import ForcingOptions
from kelvane_lab.scenarios.settings.scenario import ScenarioError

__all__ = ["sea_state"]


class RunOnForcing(Protocol):
    """What the sea state takes of a run on forcing (``kelvane_lab.scenarios.drift.Forcing``)."""

    @property
    def forcing(self) -> ForcingOptions: ...
    @property
    def georef(self) -> Georef: ...
    @property
    def start(self) -> np.datetime64: ...
    @property
    def duration(self) -> float: ...
    @property
    def winds(self) -> xr.Dataset | None: ...


def sea_state(source: RunOnForcing, *, keep: int = KEEP) -> ScalarsOnMap:
    """The wave height, water temperature and salinity and the wind speed of a run on forcing
    (``kelvane_lab.scenarios.drift.Forcing``) on its map's cells, for its window. One object
    serves every member of an ensemble (safe between threads, picklable). Raises
    ScenarioError with the reader's one-line message."""
    options = source.forcing
    georef = source.georef
    box = (georef.south, georef.north, georef.west, georef.east)
    start = source.start
    end = start + np.timedelta64(round(source.duration * 1e9), "ns")
    try:
        waves = None
        if options.waves:
            waves = open_scalar(list(options.waves), "wave_height", box=box, start=start, end=end)
        ocean = {}
        currents = list(options.currents or ())
        for quantity in ("water_temperature", "salinity"):
            if currents and carried(currents, quantity):
                ocean[quantity] = open_scalar(
                    currents,
                    quantity,
                    box=box,
                    start=start,
                    end=end,
                    time_origin=options.time_origin,
                )
        return ScalarsOnMap(
            georef,
            temperature_c=options.water_temperature,
            salinity_psu=options.salinity,
            waves=waves,
            water_temperature=ocean.get("water_temperature"),
            salinity=ocean.get("salinity"),
            winds=source.winds,
            keep=keep,
        )
    except ForcingError as error:
        raise ScenarioError(str(error)) from None
