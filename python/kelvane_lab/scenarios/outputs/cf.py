"""CF-1.11 and ACDD-1.3 pieces of the NetCDF files kelvane writes: the table of their
variables, the grid coordinates, the grid mapping that places the grids for GDAL, and the global
attributes (``global_attributes``, which every writer calls).

Every variable either Dataset writes is described once in ``VARIABLES`` (dimensions, long name,
standard name, units and any further attributes); the writers only supply the data.
"""

from __future__ import annotations

import datetime
import uuid
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.scenarios.settings.scenario import Scenario, ScenarioMap

if TYPE_CHECKING:
    import xarray as xr

__all__ = [
    "COMPONENTS",
    "PROVENANCE",
    "TRAJECTORY_STATUS",
    "TRAJECTORY_VARIABLES",
    "VARIABLES",
    "TimeCoverage",
    "Variable",
    "cell_code_flags",
    "component_names",
    "georeference_variables",
    "global_attributes",
    "grid_coordinates",
    "iso_duration",
    "mark_gridded",
    "particle_geo",
    "variable",
]

CELLS = ("row", "col")
SNAPSHOT_CELLS = ("step", "row", "col")
SHARE = {"valid_min": 0.0, "valid_max": 1.0}
# ACDD coverage_content_type values (ISO 19115-1 MD_CoverageContentTypeCode).
COORDINATE = "coordinate"
AUXILIARY = "auxiliaryInformation"
CLASSIFICATION = "thematicClassification"
# The cell_code of a georeferenced grid names this variable as its grid mapping.
GRID_MAPPING = "crs"
# The flags of ``coastal``: a water cell with land among its eight neighbours or not.
COASTAL_FLAGS = {"not_coastal": 0, "coastal": 1}
# CF 1.11 (section 4.4.1): how the times in "... since ..." units count leap seconds. kelvane's
# times are UTC counted without them (as numpy and xarray count), which CF calls "none".
TIME_METADATA = {"units_metadata": "leap_seconds: none"}


@dataclass(frozen=True)
class Variable:
    """A variable's dimensions and attributes. ``long_name`` may hold ``{placeholders}`` that
    the writer fills in; ``units`` None writes no units (indices and labels)."""

    dims: tuple[str, ...]
    long_name: str | None = None
    units: str | None = "1"
    standard_name: str | None = None
    extra: Mapping[str, object] = field(default_factory=dict)
    # ACDD's coverage_content_type (ISO 19115-1): what the values are; None writes none (the
    # grid mapping and the cell bounds, which describe another variable).
    content: str | None = "modelResult"

    def attrs(self, **fields: object) -> dict[str, object]:
        attrs: dict[str, object] = {}
        if self.standard_name is not None:
            attrs["standard_name"] = self.standard_name
        if self.long_name is not None:
            attrs["long_name"] = self.long_name.format(**fields)
        if self.units is not None:
            attrs["units"] = self.units
        if self.content is not None:
            attrs["coverage_content_type"] = self.content
        attrs.update(self.extra)
        return attrs


def _latitude(dims: tuple[str, ...], long_name: str) -> Variable:
    """The latitude coordinate of a file: the grid's, or the trajectories' positions."""
    return Variable(dims, long_name, "degrees_north", "latitude", content=COORDINATE)


def _longitude(dims: tuple[str, ...], long_name: str) -> Variable:
    return Variable(dims, long_name, "degrees_east", "longitude", content=COORDINATE)


def _position(
    dims: tuple[str, ...], long_name: str, units: str, content: str = "modelResult"
) -> Variable:
    """A latitude or longitude of particles or coastal cells in a file whose latitude and
    longitude coordinates are the grid's: a data variable named by its axis instead of the
    standard name, so that CF readers find one latitude and one longitude (a coordinate in
    degrees_north is a latitude to them, and so is any variable of standard name latitude)."""
    axis = "Y" if units == "degrees_north" else "X"
    return Variable(dims, long_name, units, content=content, extra={"axis": axis})


def _time(
    dims: tuple[str, ...], long_name: str, *, coordinate: bool = False, **extra: object
) -> Variable:
    """A UTC time the NetCDF writer encodes in CF time units ("... since ..."), with
    ``TIME_METADATA``. Only a file's time ``coordinate`` has the standard name time, so that CF
    readers find one time; the others keep their units, calendar and long name."""
    if coordinate:
        return Variable(dims, long_name, None, "time", {**TIME_METADATA, **extra}, COORDINATE)
    return Variable(dims, long_name, None, None, {**TIME_METADATA, **extra})


def _coordinate(
    dims: tuple[str, ...],
    long_name: str,
    units: str | None = "1",
    standard_name: str | None = None,
    extra: Mapping[str, object] | None = None,
) -> Variable:
    return Variable(dims, long_name, units, standard_name, extra or {}, content=COORDINATE)


def _drawn(dims: tuple[str, ...], long_name: str, units: str | None = "1") -> Variable:
    """A setting a member drew, or an input of the run: auxiliary information."""
    return Variable(dims, long_name, units, content=AUXILIARY)


VARIABLES: dict[str, Variable] = {
    # Coordinates.
    "row": _coordinate(("row",), "map row (0 north)", units=None),
    "col": _coordinate(("col",), "map column (0 west)", units=None),
    "lat": _latitude(("row",), "latitude of the cell centre"),
    "lon": _longitude(("col",), "longitude of the cell centre"),
    "step": _coordinate(("step",), "time steps done"),
    "time": _coordinate(("step",), "simulated time (steps times dt)"),
    # A run on forcing: real times, which the NetCDF writer encodes in CF time units.
    "forced_time": _time(("step",), "time of the snapshot", coordinate=True, axis="T"),
    "source": _coordinate(("source",), "source point", units=None),
    "member": _coordinate(("member",), "member", units=None),
    "coast": _coordinate(("coast",), "coastal water cell", units=None),
    # The surface the spill drifts on: a scalar coordinate of every variable.
    "depth": _coordinate(
        (),
        "depth of the spill (it drifts on the sea surface)",
        units="m",
        standard_name="depth",
        extra={"positive": "down", "axis": "Z"},
    ),
    # A georeferenced grid: the cells' edges and the grid mapping GDAL places the grids with.
    "lat_bnds": Variable(("row", "bnds"), None, "degrees_north", "latitude", content=None),
    "lon_bnds": Variable(("col", "bnds"), None, "degrees_east", "longitude", content=None),
    GRID_MAPPING: Variable(
        (),
        "coordinate reference system of the grid's latitudes and longitudes",
        units=None,
        content=None,
    ),
    "coast_lat": _position(("coast",), "latitude of the cell centre", "degrees_north", AUXILIARY),
    "coast_lon": _position(("coast",), "longitude of the cell centre", "degrees_east", AUXILIARY),
    # Both Datasets.
    # A flag variable: its flag_values are the codes the map holds (cell_code_flags).
    "cell_code": Variable(
        CELLS, "map cell code (1 water, any other code land)", units=None, content=CLASSIFICATION
    ),
    # A run's snapshots.
    "particle_count": Variable(SNAPSHOT_CELLS, "particles per cell"),
    "density": Variable(
        SNAPSHOT_CELLS, "smoothed density (particles per cell over the cap per cell)"
    ),
    "particle_row": Variable(("step", "particle"), "particle position along the rows, in cells"),
    "particle_col": Variable(("step", "particle"), "particle position along the columns, in cells"),
    "particle_lat": _position(("step", "particle"), "particle latitude", "degrees_north"),
    "particle_lon": _position(("step", "particle"), "particle longitude", "degrees_east"),
    "particles": Variable(("step",), "particles in flight"),
    # A run on forcing follows each particle: its number and whether a coast stopped it.
    "particle_id": Variable(
        ("step", "particle"),
        "number of the particle (0, 1, 2... in the order of release; -1: no particle)",
        content=AUXILIARY,
    ),
    "particle_stranded": Variable(
        ("step", "particle"),
        "whether the particle's last move was stopped by a coast (1) or not (0); -1: no particle",
        units=None,
        extra={
            "flag_values": np.array([0, 1], dtype=np.int8),
            "flag_meanings": "moved_or_not_stopped stopped_by_a_coast",
        },
    ),
    "released": Variable(("step",), "particles released since the start"),
    # An oil spill: the mass budget (no CF standard names exist for it), the afloat oil's
    # state, the oil per cell and each particle's oil.
    "oil_released": Variable(("step",), "mass of oil released since the start", "kg"),
    "oil_afloat": Variable(("step",), "mass of oil afloat on the sea surface", "kg"),
    "oil_evaporated": Variable(("step",), "mass of oil evaporated since the start", "kg"),
    "oil_dispersed": Variable(
        ("step",), "mass of oil dispersed into the water column since the start", "kg"
    ),
    "oil_stranded": Variable(("step",), "mass of oil stranded on the coast", "kg"),
    "oil_left_map": Variable(("step",), "mass of oil afloat that left the map", "kg"),
    "oil_water_fraction": Variable(
        ("step",), "water volume fraction of the afloat emulsion (mass-weighted mean)"
    ),
    "oil_viscosity": Variable(
        ("step",), "kinematic viscosity of the afloat emulsion (mass-weighted mean)", "m2 s-1"
    ),
    "oil_density": Variable(
        ("step",), "density of the afloat emulsion (mass-weighted mean)", "kg m-3"
    ),
    "oil_oiled_area": Variable(
        ("step",), "area of the cells holding at least the threshold of oil per area", "m2"
    ),
    "oil_surface_density": Variable(SNAPSHOT_CELLS, "mass of oil afloat per area", "g m-2"),
    "oil_thickness": Variable(
        SNAPSHOT_CELLS, "mean thickness of the afloat emulsion over the cell", "um"
    ),
    "oil_stranded_mass": Variable(SNAPSHOT_CELLS, "mass of oil stranded in the cell", "kg"),
    "particle_mass": Variable(
        ("step", "particle"), "mass of oil the particle carries (water excluded)", "kg"
    ),
    "particle_water_fraction": Variable(
        ("step", "particle"), "water volume fraction of the particle's emulsion"
    ),
    "arrival_step": Variable(CELLS, "first step at which the cell held a particle (NaN: never)"),
    "arrival_time": _time(CELLS, "first time at which the cell held a particle (NaT: never)"),
    "current_col": Variable(CELLS, "current along the column coordinate"),
    "current_row": Variable(CELLS, "current along the row coordinate"),
    "wind": Variable(("component",), "wind on the row and the column coordinate"),
    # The names of the ``component`` dimension's two entries: a label (an auxiliary coordinate
    # of strings), not the dimension's coordinate variable, which CF wants numeric and
    # monotonic; the dimension has none.
    "component_name": Variable(
        ("component",), "component: along the rows or the columns", units=None, content=AUXILIARY
    ),
    "source_row": _drawn(("source",), "row of the source cell"),
    "source_col": _drawn(("source",), "column of the source cell"),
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
    # An ensemble on forcing: the same in clock time, hours after the first release (the
    # run's start) and UTC times (encoded in hours since the first release).
    "arrival_median_hours": Variable(
        CELLS,
        "median first arrival over the members reaching the cell, in hours after the first "
        "release at {release}",
        units="h",
    ),
    "arrival_low_hours": Variable(
        CELLS,
        "{percentile:g}th percentile of the first arrival over the members reaching the cell, "
        "in hours after the first release at {release}",
        units="h",
    ),
    "arrival_median_time": _time(
        CELLS, "median first-arrival time over the members reaching the cell (NaT: none did)"
    ),
    "arrival_low_time": _time(
        CELLS,
        "{percentile:g}th percentile of the first-arrival time over the members reaching the "
        "cell (NaT: none did)",
    ),
    "coastal": Variable(
        CELLS,
        "water cell next to land (1) or not (0)",
        units=None,
        content=CLASSIFICATION,
        extra={
            "flag_values": np.array(list(COASTAL_FLAGS.values()), dtype=np.int8),
            "flag_meanings": " ".join(COASTAL_FLAGS),
        },
    ),
    "coast_row": _coordinate(("coast",), "row of the coastal cell", units=None),
    "coast_col": _coordinate(("coast",), "column of the coastal cell", units=None),
    "coast_probability": Variable(
        ("coast",), "share of members reaching the coastal water cell", extra=SHARE
    ),
    # A backward ensemble: where the oil found at the releases may have come from.
    "origin_probability": Variable(
        CELLS,
        "share of the particles of every member in the cell at the run's earliest time "
        "{origin_time}: the probability that the oil found at the releases came from the cell "
        "then",
        extra=SHARE,
    ),
    "origin_outside_map": Variable(
        (),
        "share of the particles of every member that left the map going back in time (their "
        "origin lies outside it)",
        extra=SHARE,
    ),
    "coast_oil_expected": Variable(
        ("coast",), "expected most mass of oil stranded in the coastal cell at once", "kg"
    ),
    "coast_oil_probability": Variable(
        ("coast",),
        "share of members whose coastal cell held stranded oil at the threshold per area or more",
        extra=SHARE,
    ),
    **{
        f"member_oil_{part}": Variable(("member",), f"mass of oil {words} at the end", "kg")
        for part, words in (
            ("released", "released"),
            ("afloat", "afloat"),
            ("evaporated", "evaporated"),
            ("dispersed", "dispersed"),
            ("stranded", "stranded"),
            ("left_map", "that left the map"),
        )
    },
    "member_seed": _drawn(("member",), "simulator seed of the member"),
    "member_wind": _drawn(("member", "component"), "wind drawn by the member"),
    "member_particles": Variable(("member",), "particles in flight after the last step"),
    "member_source_row": _drawn(("member", "source"), "row of the member's source cell"),
    "member_source_col": _drawn(("member", "source"), "column of the member's source cell"),
    "member_kw": _drawn(("member",), "kw of the member"),
    "member_kc": _drawn(("member",), "kc of the member"),
    "member_gamma": _drawn(("member",), "gamma of the member (cells)"),
    "member_flow": _drawn(("member",), "flow of the member (particles per step)"),
    # An ensemble on forcing: what each member drifted on.
    "member_windage": _drawn(("member",), "windage of the member (share of the 10 m wind)"),
    "member_current_factor": _drawn(("member",), "factor on the currents of the member"),
    "member_diffusivity": _drawn(
        ("member",), "horizontal diffusivity of the member", units="m2 s-1"
    ),
    "member_currents_forecast": _drawn(
        ("member",), "forecast member of the currents the member drifted on"
    ),
    "member_winds_forecast": _drawn(
        ("member",), "forecast member of the winds the member drifted on"
    ),
}


# The particle trajectory file: CF discrete sampling geometry, one trajectory per particle
# sampled at every snapshot (trajectory x time, the orthogonal multidimensional form).
TRAJECTORY_STATUS = {"active": 0, "stranded": 1, "left_the_map": 2}
TRAJECTORY_VARIABLES: dict[str, Variable] = {
    "trajectory": _coordinate(
        ("trajectory",),
        "particle number (0, 1, 2... in the order of release)",
        units=None,
        extra={"cf_role": "trajectory_id"},
    ),
    "time": _time(("time",), "time of the snapshot", coordinate=True),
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
            "beside it (in an oil spill, its oil is held by the coast until it refloats); "
            "left_the_map: the particle crossed the map's edge and is no longer followed",
        },
    ),
    # An oil spill's particles.
    "mass_oil": Variable(
        ("trajectory", "time"), "mass of oil the particle carries (water excluded)", "kg"
    ),
    "water_fraction": Variable(
        ("trajectory", "time"), "water volume fraction of the particle's emulsion"
    ),
}


def variable(
    name: str, data: object, *, attrs: Mapping[str, object] | None = None, **fields: object
) -> tuple[tuple[str, ...], object, dict[str, object]]:
    """``(dims, data, attrs)`` of the variable ``name`` for an xarray Dataset; ``fields`` fill
    its long name's placeholders and ``attrs`` adds attributes of this write."""
    described = VARIABLES[name]
    return described.dims, data, {**described.attrs(**fields), **(attrs or {})}


# The entries of the ``component`` dimension of ``wind`` and ``member_wind``, in order.
COMPONENTS = ("row", "col")


def component_names() -> dict[str, tuple]:
    """``component_name``: the names of the ``component`` dimension's entries (``COMPONENTS``),
    a label of the variables on it (a CF auxiliary coordinate of strings) rather than the
    dimension's coordinate variable (which CF wants numeric and monotonic).

    >>> dims, names, attrs = component_names()["component_name"]
    >>> dims, names.tolist()
    (('component',), ['row', 'col'])
    """
    return {"component_name": variable("component_name", np.array(COMPONENTS))}


def grid_coordinates(grid: ScenarioMap) -> dict[str, tuple]:
    """``row`` and ``col`` index coordinates, plus ``lat``/``lon`` (the cell centres, their
    edges in ``lat_bnds``/``lon_bnds``) when the map has a georef, and the scalar ``depth`` of
    the surface the spill drifts on."""
    rows, cols = grid.shape
    coords: dict[str, tuple] = {
        "row": variable("row", np.arange(rows, dtype=np.int32)),
        "col": variable("col", np.arange(cols, dtype=np.int32)),
        "depth": variable("depth", np.float64(0.0)),
    }
    if grid.georef is not None:
        coords["lat"] = variable(
            "lat",
            np.asarray(grid.georef.latitudes(), dtype=np.float64),
            attrs={"bounds": "lat_bnds"},
        )
        coords["lon"] = variable(
            "lon",
            np.asarray(grid.georef.longitudes(), dtype=np.float64),
            attrs={"bounds": "lon_bnds"},
        )
    return coords


def georeference_variables(grid: ScenarioMap) -> dict[str, tuple]:
    """The variables that place a georeferenced map's grids on the Earth (empty without a
    georef): the cells' edges ``lat_bnds``/``lon_bnds`` and the grid mapping ``crs``.

    ``crs`` is a CF ``latitude_longitude`` grid mapping with the CRS's WKT (``crs_wkt``, and
    ``spatial_ref`` as GDAL names it) and GDAL's ``GeoTransform`` of the grid (west edge, column
    width, 0, north edge, 0, minus the row height): the grids keep their ``row``/``col``
    dimensions, which GDAL would otherwise read as pixel indices, bottom row first.
    ``mark_gridded`` names it as the grid mapping of every grid.
    """
    georef = grid.georef
    if georef is None:
        return {}
    north = georef.north - np.arange(georef.rows, dtype=np.float64) * georef.lat_step
    west = georef.west + np.arange(georef.cols, dtype=np.float64) * georef.lon_step
    mapping: dict[str, object] = {
        "grid_mapping_name": "latitude_longitude",
        "longitude_of_prime_meridian": 0.0,
        "semi_major_axis": 6378137.0,
        "inverse_flattening": 298.257223563,
    }
    wkt = CRS_WKT.get(georef.crs.upper())
    if wkt is not None:
        mapping.update({"crs_wkt": wkt, "spatial_ref": wkt})
    mapping["GeoTransform"] = " ".join(
        repr(float(v))
        for v in (georef.west, georef.lon_step, 0.0, georef.north, 0.0, -georef.lat_step)
    )
    return {
        "lat_bnds": variable("lat_bnds", np.stack([north, north - georef.lat_step], axis=1)),
        "lon_bnds": variable("lon_bnds", np.stack([west, west + georef.lon_step], axis=1)),
        GRID_MAPPING: variable(GRID_MAPPING, np.int32(0), attrs=mapping),
    }


# WKT of the CRSs a georeference may name (kelvane map writes EPSG:4326), as GDAL writes it.
CRS_WKT = {
    "EPSG:4326": 'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,'
    'AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,'
    'AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],'
    'AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]]',
}


def mark_gridded(ds: xr.Dataset) -> xr.Dataset:
    """Names ``crs`` as the grid mapping of every variable on the map's cells (its last two
    dimensions ``row``, ``col``), when the Dataset has one; returns ``ds``, changed in place.
    The writers call it again before writing, for grids added after the Dataset was made."""
    if GRID_MAPPING not in ds.variables:
        return ds
    for name, var in ds.variables.items():
        if var.dims[-2:] == CELLS and name not in ds.coords:
            var.attrs["grid_mapping"] = GRID_MAPPING
    return ds


def cell_code_flags(codes: np.ndarray) -> dict[str, object]:
    """``flag_values`` and ``flag_meanings`` of a map's cell codes: 1 is water, 0 land, and any
    other code land too (``land_code_N``, ``land_code_minus_N``)."""
    values = np.unique(codes).astype(np.int32)

    def meaning(code: int) -> str:
        if code == 1:
            return "water"
        if code == 0:
            return "land"
        return f"land_code_{code}" if code > 0 else f"land_code_minus_{-code}"

    return {
        "flag_values": values,
        "flag_meanings": " ".join(meaning(int(code)) for code in values),
    }


def particle_geo(grid: ScenarioMap, rows: np.ndarray, cols: np.ndarray) -> dict[str, tuple]:
    """Latitude and longitude of particle positions given in cell units (empty without georef):
    data variables beside the positions in cells, not coordinates (the grid's ``lat`` and
    ``lon`` are the file's).

    A position ``p`` along the rows lies in cell ``trunc(p)``; the map's north edge is at 0.
    """
    georef = grid.georef
    if georef is None:
        return {}
    return {
        "particle_lat": variable("particle_lat", georef.north - rows * georef.lat_step),
        "particle_lon": variable("particle_lon", georef.west + cols * georef.lon_step),
    }


@dataclass(frozen=True)
class TimeCoverage:
    """The real times a file covers: its first and last record and the targeted spacing of the
    records (None: a single record)."""

    start: np.datetime64
    end: np.datetime64
    resolution: np.timedelta64 | None = None

    @classmethod
    def of(cls, times: np.ndarray) -> TimeCoverage | None:
        """The coverage of datetime64 ``times`` in order (increasing, or decreasing: a backward
        run's), the first interval as the spacing (a run's last snapshot may come sooner); None
        for other times, or none."""
        times = np.asarray(times)
        if times.dtype.kind != "M" or times.size == 0 or np.isnat(times).any():
            return None
        if times.size > 1 and times[-1] < times[0]:
            return cls(times[-1], times[0], times[0] - times[1])
        return cls(times[0], times[-1], times[1] - times[0] if times.size > 1 else None)


# The producer of the files where no person is known: kelvane itself. Documented in
# docs/cli.md ("Metadata"); a user who publishes the files sets their own.
ATTRIBUTION: dict[str, str] = {
    "institution": "kelvane",
    "creator_name": "kelvane",
    "creator_type": "group",
    "creator_institution": "kelvane",
    "creator_email": "unknown (set by whoever publishes this file)",
    "creator_url": "unknown (set by whoever publishes this file)",
    "publisher_name": "kelvane",
    "publisher_type": "group",
    "publisher_institution": "kelvane",
    "publisher_email": "unknown (set by whoever publishes this file)",
    "publisher_url": "unknown (set by whoever publishes this file)",
    "naming_authority": "kelvane",
    "project": "kelvane spill scenarios",
    "license": "not specified: the outputs of a kelvane run carry no licence until whoever "
    "ran it sets one",
    "acknowledgment": "Simulated with kelvane, a grid-based particle simulator of "
    "contamination spreading",
    "processing_level": "model output (simulation, not validated against observations)",
    "standard_name_vocabulary": "CF Standard Name Table v93",
}
# The conventions every file kelvane writes follows.
CONVENTIONS = "CF-1.11, ACDD-1.3"
# What differs between two files of the same run: when and under which id each was made.
PROVENANCE = ("date_created", "history", "id")
KEYWORDS = (
    "contamination spill",
    "oil spill",
    "spill drift",
    "particle tracking",
    "Lagrangian particle model",
    "kelvane",
)


def global_attributes(
    grid: ScenarioMap,
    *,
    title: str,
    summary: str,
    product: str,
    scenario: Scenario | None = None,
    time_coverage: TimeCoverage | None = None,
    keywords: Sequence[str] = (),
    extent: tuple[float, float, float, float] | None = None,
) -> dict[str, object]:
    """The global attributes of every NetCDF file kelvane writes: CF-1.11 and ACDD-1.3.

    ``grid`` is the map (its name, file and georeference), ``title`` the file's title (its
    area first, then ``": "``), ``summary`` a paragraph on what it holds, ``product`` a short
    word naming the kind of file (``run``, ``ensemble``, ``trajectories``: part of ``id``),
    ``scenario`` the simulator's settings (written as attributes), ``time_coverage`` the real
    times the file covers (a run on forcing; without it the file covers model steps only and
    states no time coverage), ``keywords`` added to kelvane's own and ``extent`` the box
    (south, north, west, east) in degrees that the file's latitudes and longitudes span, when
    it is not the map's (particle positions).

    The ``geospatial_*`` attributes need a georeferenced map: by default the box of the map's
    cell centres (what its ``lat`` and ``lon`` span), at the sea surface (a file states its
    ``depth`` 0 m as a scalar coordinate: ``grid_coordinates``). Creator, publisher and
    licence are kelvane's defaults (``ATTRIBUTION``), the producing software: no person is
    known.
    """
    now = datetime.datetime.now(datetime.UTC)
    stamp = f"{now:%Y-%m-%dT%H:%M:%SZ}"
    version = _version()
    label = "".join(ch if ch.isalnum() else "_" for ch in grid.name.lower())
    attrs: dict[str, object] = {
        "Conventions": CONVENTIONS,
        "title": title,
        "summary": summary,
        "keywords": ", ".join(dict.fromkeys([*KEYWORDS, *keywords, grid.name])),
        "id": f"kelvane_{product}_{label}_{now:%Y%m%dT%H%M%SZ}_{uuid.uuid4().hex[:12]}",
        **ATTRIBUTION,
        "source": f"kelvane {version} particle simulator",
        "product_version": version,
        "date_created": stamp,
        "history": f"{stamp} created by kelvane_lab {version}",
        "comment": COMMENT,
        "map": str(grid.path) if grid.path is not None else "array",
        "map_rows": grid.shape[0],
        "map_cols": grid.shape[1],
        "geospatial_vertical_min": 0.0,
        "geospatial_vertical_max": 0.0,
        "geospatial_vertical_units": "m",
        "geospatial_vertical_positive": "down",
        "geospatial_bounds_vertical_crs": "EPSG:5831",
    }
    georef = grid.georef
    if georef is not None:
        # The box of the cell centres, as the latitudes and longitudes hold them (the cells
        # reach half a cell further: lat_bnds, lon_bnds).
        lats, lons = georef.latitudes(), georef.longitudes()
        south, north = float(lats.min()), float(lats.max())
        west, east = float(lons.min()), float(lons.max())
        if extent is not None:
            south, north, west, east = (float(v) for v in extent)
        attrs.update(
            {
                "crs": georef.crs,
                **extent_attributes((south, north, west, east)),
                "geospatial_lat_units": "degrees_north",
                "geospatial_lon_units": "degrees_east",
                "geospatial_lat_resolution": f"{georef.lat_step:.9g} degrees",
                "geospatial_lon_resolution": f"{georef.lon_step:.9g} degrees",
                "geospatial_bounds_crs": "EPSG:4326",
            }
        )
    if time_coverage is not None:
        attrs.update(
            {
                "time_coverage_start": _iso_time(time_coverage.start),
                "time_coverage_end": _iso_time(time_coverage.end),
                "time_coverage_duration": iso_duration(time_coverage.end - time_coverage.start),
            }
        )
        if time_coverage.resolution is not None:
            attrs["time_coverage_resolution"] = iso_duration(time_coverage.resolution)
    if scenario is not None:
        attrs.update(scenario.attributes())
    return attrs


def extent_attributes(box: tuple[float, float, float, float]) -> dict[str, object]:
    """ACDD's latitude and longitude extent of the box (south, north, west, east) in degrees."""
    south, north, west, east = (float(v) for v in box)
    corners = [(south, west), (south, east), (north, east), (north, west), (south, west)]
    return {
        "geospatial_lat_min": south,
        "geospatial_lat_max": north,
        "geospatial_lon_min": west,
        "geospatial_lon_max": east,
        # ACDD's default CRS order: latitude, then longitude.
        "geospatial_bounds": "POLYGON (("
        + ", ".join(f"{lat:.9g} {lon:.9g}" for lat, lon in corners)
        + "))",
    }


COMMENT = (
    "Grids lie on the map's cells: dimensions row (0 north) and col (0 west); lat and lon are "
    "the cell centres, lat_bnds and lon_bnds their edges, and the grid mapping crs places the "
    "grids for GDAL and GIS tools. The spill drifts on the sea surface (depth 0 m)."
)


def _iso_time(value: np.datetime64) -> str:
    return f"{np.datetime_as_string(np.asarray(value).astype('datetime64[s]'))}Z"


def iso_duration(span: np.timedelta64) -> str:
    """An ISO 8601 duration of whole seconds: ``PT3H``, ``P1DT2H30M``, ``PT0S``.

    >>> iso_duration(np.timedelta64(3, "h"))
    'PT3H'
    >>> iso_duration(np.timedelta64(95400, "s")), iso_duration(np.timedelta64(0, "s"))
    ('P1DT2H30M', 'PT0S')
    """
    seconds = int(np.timedelta64(span, "s").astype(np.int64))
    sign = "-" if seconds < 0 else ""
    days, rest = divmod(abs(seconds), 86400)
    hours, rest = divmod(rest, 3600)
    minutes, secs = divmod(rest, 60)
    clock = "".join(f"{n}{unit}" for n, unit in ((hours, "H"), (minutes, "M"), (secs, "S")) if n)
    text = (f"{days}D" if days else "") + (f"T{clock}" if clock else "")
    return f"{sign}P{text or 'T0S'}"


def _version() -> str:
    import kelvane

    return getattr(kelvane, "__version__", "unknown")
