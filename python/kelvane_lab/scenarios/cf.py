"""CF-1.8 pieces of the run and ensemble Datasets: the table of their variables, the grid
coordinates and the global attributes.

Every variable either Dataset writes is described once in ``VARIABLES`` (dimensions, long name,
standard name, units and any further attributes); the writers only supply the data.
"""

from __future__ import annotations

import datetime
from collections.abc import Mapping
from dataclasses import dataclass, field

import numpy as np

from kelvane_lab.scenarios.scenario import Scenario, ScenarioMap

__all__ = [
    "TRAJECTORY_STATUS",
    "TRAJECTORY_VARIABLES",
    "VARIABLES",
    "Variable",
    "grid_coordinates",
    "particle_geo",
    "scenario_attrs",
    "variable",
]

CELLS = ("row", "col")
SNAPSHOT_CELLS = ("step", "row", "col")
SHARE = {"valid_min": 0.0, "valid_max": 1.0}


@dataclass(frozen=True)
class Variable:
    """A variable's dimensions and attributes. ``long_name`` may hold ``{placeholders}`` that
    the writer fills in; ``units`` None writes no units (indices and labels)."""

    dims: tuple[str, ...]
    long_name: str | None = None
    units: str | None = "1"
    standard_name: str | None = None
    extra: Mapping[str, object] = field(default_factory=dict)

    def attrs(self, **fields: object) -> dict[str, object]:
        attrs: dict[str, object] = {}
        if self.standard_name is not None:
            attrs["standard_name"] = self.standard_name
        if self.long_name is not None:
            attrs["long_name"] = self.long_name.format(**fields)
        if self.units is not None:
            attrs["units"] = self.units
        attrs.update(self.extra)
        return attrs


def _latitude(dims: tuple[str, ...], long_name: str) -> Variable:
    return Variable(dims, long_name, "degrees_north", "latitude")


def _longitude(dims: tuple[str, ...], long_name: str) -> Variable:
    return Variable(dims, long_name, "degrees_east", "longitude")


VARIABLES: dict[str, Variable] = {
    # Coordinates.
    "row": Variable(("row",), "map row (0 north)", units=None),
    "col": Variable(("col",), "map column (0 west)", units=None),
    "lat": _latitude(("row",), "latitude of the cell centre"),
    "lon": _longitude(("col",), "longitude of the cell centre"),
    "step": Variable(("step",), "time steps done"),
    "time": Variable(("step",), "simulated time (steps times dt)"),
    # A run on forcing: real times, which the NetCDF writer encodes in CF time units.
    "forced_time": Variable(("step",), "time of the snapshot", units=None, standard_name="time"),
    "source": Variable(("source",), "source point", units=None),
    "component": Variable(("component",), "component: along the rows or the columns", units=None),
    "member": Variable(("member",), "member", units=None),
    "coast": Variable(("coast",), "coastal water cell", units=None),
    "coast_lat": _latitude(("coast",), "latitude of the cell centre"),
    "coast_lon": _longitude(("coast",), "longitude of the cell centre"),
    # Both Datasets.
    "cell_code": Variable(CELLS, "map cell code (1 water, any other code land)"),
    # A run's snapshots.
    "particle_count": Variable(SNAPSHOT_CELLS, "particles per cell"),
    "density": Variable(
        SNAPSHOT_CELLS, "smoothed density (particles per cell over the cap per cell)"
    ),
    "particle_row": Variable(("step", "particle"), "particle position along the rows, in cells"),
    "particle_col": Variable(("step", "particle"), "particle position along the columns, in cells"),
    "particle_lat": _latitude(("step", "particle"), "particle latitude"),
    "particle_lon": _longitude(("step", "particle"), "particle longitude"),
    "particles": Variable(("step",), "particles in flight"),
    # A run on forcing follows each particle: its number and whether a coast stopped it.
    "particle_id": Variable(
        ("step", "particle"),
        "number of the particle (0, 1, 2... in the order of release; -1: no particle)",
        units=None,
    ),
    "particle_stranded": Variable(
        ("step", "particle"),
        "whether the particle's last move was stopped by a coast (1) or not (0); -1: no particle",
        units=None,
    ),
    "released": Variable(("step",), "particles released since the start"),
    "arrival_step": Variable(CELLS, "first step at which the cell held a particle (NaN: never)"),
    "arrival_time": Variable(
        CELLS, "first time at which the cell held a particle (NaT: never)", units=None
    ),
    "current_col": Variable(CELLS, "current along the column coordinate"),
    "current_row": Variable(CELLS, "current along the row coordinate"),
    "wind": Variable(("component",), "wind on the row and the column coordinate"),
    "source_row": Variable(("source",), "row of the source cell"),
    "source_col": Variable(("source",), "column of the source cell"),
    # An ensemble's reduction.
    "probability_end": Variable(
        CELLS, "share of members with contamination in the cell at the end", extra=SHARE
    ),
    "probability_any": Variable(
        CELLS, "share of members with contamination in the cell at any step", extra=SHARE
    ),
    "members_reached": Variable(CELLS, "members with contamination in the cell at any step"),
    "arrival_median": Variable(
        CELLS, "median first-arrival step over the members reaching the cell"
    ),
    "arrival_low": Variable(
        CELLS,
        "{percentile:g}th percentile of the first-arrival step over the members reaching the cell",
    ),
    "coastal": Variable(CELLS, "water cell next to land (1) or not (0)"),
    "coast_row": Variable(("coast",), "row of the coastal cell", units=None),
    "coast_col": Variable(("coast",), "column of the coastal cell", units=None),
    "coast_probability": Variable(
        ("coast",), "share of members reaching the coastal water cell", extra=SHARE
    ),
    "member_seed": Variable(("member",), "simulator seed of the member", units=None),
    "member_wind": Variable(("member", "component"), "wind drawn by the member"),
    "member_particles": Variable(("member",), "particles in flight after the last step"),
    "member_source_row": Variable(
        ("member", "source"), "row of the member's source cell", units=None
    ),
    "member_source_col": Variable(
        ("member", "source"), "column of the member's source cell", units=None
    ),
    "member_kw": Variable(("member",), "kw of the member", units=None),
    "member_kc": Variable(("member",), "kc of the member", units=None),
    "member_gamma": Variable(("member",), "gamma of the member", units=None),
    "member_flow": Variable(("member",), "flow of the member", units=None),
    # An ensemble on forcing: what each member drifted on.
    "member_windage": Variable(("member",), "windage of the member (share of the 10 m wind)"),
    "member_current_factor": Variable(("member",), "factor on the currents of the member"),
    "member_diffusivity": Variable(
        ("member",), "horizontal diffusivity of the member", units="m2 s-1"
    ),
    "member_currents_forecast": Variable(
        ("member",), "forecast member of the currents the member drifted on", units=None
    ),
    "member_winds_forecast": Variable(
        ("member",), "forecast member of the winds the member drifted on", units=None
    ),
}


# The particle trajectory file: CF discrete sampling geometry, one trajectory per particle
# sampled at every snapshot (trajectory x time, the orthogonal multidimensional form).
TRAJECTORY_STATUS = {"active": 0, "stranded": 1, "left_the_map": 2}
TRAJECTORY_VARIABLES: dict[str, Variable] = {
    "trajectory": Variable(
        ("trajectory",),
        "particle number (0, 1, 2... in the order of release)",
        units=None,
        extra={"cf_role": "trajectory_id"},
    ),
    "time": Variable(("time",), "time of the snapshot", units=None, standard_name="time"),
    "lat": _latitude(("trajectory", "time"), "particle latitude"),
    "lon": _longitude(("trajectory", "time"), "particle longitude"),
    "status": Variable(
        ("trajectory", "time"),
        "particle status (fill value: not released yet)",
        units=None,
        extra={
            "flag_values": np.array(list(TRAJECTORY_STATUS.values()), dtype=np.int8),
            "flag_meanings": " ".join(TRAJECTORY_STATUS),
            "comment": "stranded: the particle's last move was stopped by a coast and it stays "
            "beside it; left_the_map: the particle crossed the map's edge and is no longer "
            "followed",
        },
    ),
}


def variable(
    name: str, data: object, *, attrs: Mapping[str, object] | None = None, **fields: object
) -> tuple[tuple[str, ...], object, dict[str, object]]:
    """``(dims, data, attrs)`` of the variable ``name`` for an xarray Dataset; ``fields`` fill
    its long name's placeholders and ``attrs`` adds attributes of this write."""
    described = VARIABLES[name]
    return described.dims, data, {**described.attrs(**fields), **(attrs or {})}


def grid_coordinates(grid: ScenarioMap) -> dict[str, tuple]:
    """``row`` and ``col`` index coordinates, plus ``lat``/``lon`` when the map has a georef."""
    rows, cols = grid.shape
    coords: dict[str, tuple] = {
        "row": variable("row", np.arange(rows, dtype=np.int32)),
        "col": variable("col", np.arange(cols, dtype=np.int32)),
    }
    if grid.georef is not None:
        coords["lat"] = variable("lat", np.asarray(grid.georef.latitudes(), dtype=np.float64))
        coords["lon"] = variable("lon", np.asarray(grid.georef.longitudes(), dtype=np.float64))
    return coords


def particle_geo(grid: ScenarioMap, rows: np.ndarray, cols: np.ndarray) -> dict[str, tuple]:
    """Latitude and longitude of particle positions given in cell units (empty without georef),
    the coordinates of the positions in cells.

    A position ``p`` along the rows lies in cell ``trunc(p)``; the map's north edge is at 0.
    """
    georef = grid.georef
    if georef is None:
        return {}
    return {
        "particle_lat": variable("particle_lat", georef.north - rows * georef.lat_step),
        "particle_lon": variable("particle_lon", georef.west + cols * georef.lon_step),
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
