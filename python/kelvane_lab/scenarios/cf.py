"""CF-1.8 pieces shared by the run and ensemble Datasets: grid coordinates and attributes."""

from __future__ import annotations

import datetime

import numpy as np

from kelvane_lab.scenarios.scenario import Scenario, ScenarioMap

__all__ = ["grid_coordinates", "particle_geo", "scenario_attrs"]


def grid_coordinates(grid: ScenarioMap) -> dict[str, tuple]:
    """``row`` and ``col`` index coordinates, plus ``lat``/``lon`` when the map has a georef."""
    rows, cols = grid.shape
    coords: dict[str, tuple] = {
        "row": ("row", np.arange(rows, dtype=np.int32), {"long_name": "map row (0 north)"}),
        "col": ("col", np.arange(cols, dtype=np.int32), {"long_name": "map column (0 west)"}),
    }
    if grid.georef is not None:
        coords["lat"] = (
            "row",
            np.asarray(grid.georef.latitudes(), dtype=np.float64),
            {
                "standard_name": "latitude",
                "long_name": "latitude of the cell centre",
                "units": "degrees_north",
            },
        )
        coords["lon"] = (
            "col",
            np.asarray(grid.georef.longitudes(), dtype=np.float64),
            {
                "standard_name": "longitude",
                "long_name": "longitude of the cell centre",
                "units": "degrees_east",
            },
        )
    return coords


def particle_geo(grid: ScenarioMap, rows: np.ndarray, cols: np.ndarray) -> dict[str, tuple]:
    """Latitude and longitude of particle positions given in cell units (empty without georef).

    A position ``p`` along the rows lies in cell ``trunc(p)``; the map's north edge is at 0.
    """
    georef = grid.georef
    if georef is None:
        return {}
    return {
        "particle_lat": (
            ("step", "particle"),
            georef.north - rows * georef.lat_step,
            {
                "standard_name": "latitude",
                "long_name": "particle latitude",
                "units": "degrees_north",
            },
        ),
        "particle_lon": (
            ("step", "particle"),
            georef.west + cols * georef.lon_step,
            {
                "standard_name": "longitude",
                "long_name": "particle longitude",
                "units": "degrees_east",
            },
        ),
    }


def scenario_attrs(grid: ScenarioMap, scenario: Scenario, *, title: str) -> dict[str, object]:
    now = datetime.datetime.now(datetime.UTC)
    attrs: dict[str, object] = {
        "Conventions": "CF-1.8",
        "title": title,
        "institution": "kelvane",
        "source": f"kelvane {_version()} particle simulator",
        "history": f"{now:%Y-%m-%dT%H:%M:%SZ} created by kelvane_lab",
        "map": str(grid.path) if grid.path is not None else "array",
        "map_rows": grid.shape[0],
        "map_cols": grid.shape[1],
    }
    if grid.georef is not None:
        attrs["crs"] = grid.georef.crs
    attrs.update(scenario.attributes())
    return attrs


def _version() -> str:
    import kelvane

    return getattr(kelvane, "__version__", "unknown")
