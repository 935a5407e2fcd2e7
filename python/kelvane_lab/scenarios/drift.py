"""What a run's particles drift on: the drift sources of the one run loop.

A drift source gives the simulator's coefficients, steps it and says what its outputs are in:

- ``OwnFields``: the simulator's own current field and wind, drawn from its seed at every reset,
  in model steps (``steps`` of ``dt``): the history the ``kelvane`` module gives for the same
  settings, draw for draw.
- ``Forcing``: the currents and winds of forcing files, and the surface Stokes drift of its wave
  files when they carry it (``stokes``), read over the map's box and the run's time window,
  followed in time, with snapshots at real times.

A run on forcing is set in the field's units: a start time, a duration and a step length, a
windage (the share of the 10 m wind that moves the spill), a factor on the currents, a horizontal
diffusivity in m²/s and a release rate in particles per hour per source. They become the
simulator's coefficients as follows: ``dt`` is the step in seconds and the drift is in cells per
second (``kelvane_lab.forcing.grid.to_drift``), with ``kc = 1`` and ``kw = 0`` (the drift carries
both); the dispersion scale is the diffusivity's (``dispersion_for``); the emission per source
and step is ``release_rate * dt / 3600``. The scenario's own ``dt``, ``kw``, ``kc``, ``gamma``,
``flow`` and ``triangular`` do not apply there (giving one is refused); its sources,
``number_of_sources``, ``cap``, ``fuel`` and seeds do.

A run on forcing releases from the scenario's source cells or, with ``release``, from places and
times (``kelvane_lab.scenarios.releases``): the plan's particles are the reset's, one a source,
taken out of the sea at once and put back each at its step (``Forcing.enter``), so the sources
emit nothing of their own.

Members of an ensemble may draw the windage, the current factor and the diffusivity from ranges
(``kelvane_lab.scenarios.ensemble.plan``), and drift on the members of an ensemble forecast:
member k on forecast member k mod M of a forcing of M (``Forcing.member_forcing``). They share
the forcing read once and regridded once (``kelvane_lab.forcing.drift.ForcingOnMap``).
"""

from __future__ import annotations

import dataclasses
import time
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, ClassVar

import numpy as np

from kelvane_lab import _native
from kelvane_lab.forcing.drift import KEEP, DriftSeries, ForcingOnMap, drive
from kelvane_lab.forcing.errors import ArgumentError, ForcingError
from kelvane_lab.forcing.grid import dispersion_for
from kelvane_lab.maps.georef import Georef
from kelvane_lab.oil.environment import environment_for
from kelvane_lab.oil.outputs import spill_attributes
from kelvane_lab.oil.setup import spill_setup
from kelvane_lab.oil.spill import Spill, SpillSetup
from kelvane_lab.scenarios.outputs.cf import variable
from kelvane_lab.scenarios.releases.plan import ReleasePlan, describe_all, plan_releases
from kelvane_lab.scenarios.settings.declarations import FORCED, OWN
from kelvane_lab.scenarios.settings.forcing import COEFFICIENT_NAMES, ForcingOptions, utc
from kelvane_lab.scenarios.settings.oil import OilOptions
from kelvane_lab.scenarios.settings.scenario import (
    Scenario,
    ScenarioError,
    ScenarioMap,
    check_scenario,
)
from kelvane_lab.scenarios.simulator import new_simulator

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["DriftSource", "Forcing", "MemberForcing", "OwnFields", "drift_source"]

#: What the run loop calls after each step with the number of steps done.
Observe = Callable[[int], None]


@dataclass(frozen=True)
class OwnFields:
    """The simulator's own current field and wind, drawn from its seed at every reset: a run of
    ``steps`` model steps of the scenario's ``dt``."""

    steps: int
    kind: ClassVar[str] = OWN
    #: Runs on the own fields keep no particle identities in their snapshots.
    tracks_particles: ClassVar[bool] = False
    #: Particles released by releases (``release``, on forcing only).
    released_particles: ClassVar[int] = 0
    #: The step of the first release (releases start after step 0 on forcing only).
    first_release_step: ClassVar[int] = 0
    #: Runs on the own fields have no clock to run back (``backward``, on forcing only).
    backward: ClassVar[bool] = False

    def coefficients(self, scenario: Scenario) -> dict[str, object]:
        return {
            "dt": scenario.dt,
            "kw": scenario.kw,
            "kc": scenario.kc,
            "gamma": scenario.gamma,
            "flow": scenario.flow,
            "triangular": scenario.triangular,
        }

    def emission(self, scenario: Scenario) -> float:
        """Particles each source emits per step."""
        return scenario.flow

    def simulator(self, codes: np.ndarray, scenario: Scenario) -> _native.Simulator:
        return new_simulator(codes, scenario, self.coefficients(scenario), "own")

    def new_spill(self, sim: _native.Simulator, scenario: Scenario, threads: int = 1) -> None:
        # Particles on the own fields carry nothing.
        return None

    def member_forcing(self, index: int, drawn: Mapping[str, float]) -> None:
        # Members on the own fields draw nothing beyond their scenario.
        return None

    def member(self, drawn: MemberForcing | None) -> OwnFields:
        return self

    def drive(self, sim: _native.Simulator, observe: Observe) -> float:
        """Steps ``sim`` ``steps`` times, calling ``observe(done)`` after each; returns the
        seconds spent stepping."""
        stepping = 0.0
        for done in range(1, self.steps + 1):
            began = time.perf_counter()
            sim.step()
            stepping += time.perf_counter() - began
            observe(done)
        return stepping

    def wind(self, sim: _native.Simulator) -> np.ndarray:
        return np.array(sim.wind, dtype=np.float64)

    def fields(self, sim: _native.Simulator) -> dict[str, tuple]:
        """The current field (cells per unit time) and the wind after the last step."""
        return {
            "current_col": variable("current_col", sim.drift_column),
            "current_row": variable("current_row", sim.drift_row),
            "wind": variable("wind", self.wind(sim)),
        }

    def snapshot_time(self, steps: np.ndarray, scenario: Scenario) -> tuple:
        return variable("time", steps * scenario.dt)

    def finish(self, ds: xr.Dataset) -> xr.Dataset:
        return ds

    def member_times(self) -> None:
        # An ensemble on the own fields counts its arrivals in steps.
        return None

    def finish_ensemble(self, ds: xr.Dataset, drifts: Sequence[MemberForcing | None]) -> xr.Dataset:
        return ds


SECONDS_PER_HOUR = 3600.0
#: Bytes of regridded records the members of an ensemble share, of each forcing: the records of
#: two days of hourly forcing for a few forecast members on a map of 60,000 cells.
SHARED_BYTES = 512 * 2**20


def _read(
    grid: ScenarioMap, forcing: ForcingOptions, start: np.datetime64, end: np.datetime64
) -> tuple[xr.Dataset | None, xr.Dataset | None]:
    # The readers (xarray, netCDF4, pyproj...): imported by runs on forcing files only.
    from kelvane_lab.forcing.readers import open_forcing

    georef = grid.georef
    assert georef is not None
    box = (georef.south, georef.north, georef.west, georef.east)
    if not forcing.currents:
        for name in ("grid", "time_origin"):
            if getattr(forcing, name) is not None:
                raise ScenarioError.naming(f"{{{name}}} is for {{currents}}; this run has none")
    read: list[xr.Dataset | None] = []
    for kind, sources in (("currents", forcing.currents), ("winds", forcing.winds)):
        if not sources:
            read.append(None)
            continue
        # The grid file and the time origin are the currents'.
        currents = kind == "currents"
        try:
            read.append(
                open_forcing(
                    list(sources),
                    kind,
                    box=box,
                    start=start,
                    end=end,
                    grid=forcing.grid if currents else None,
                    time_origin=_origin(forcing.time_origin) if currents else None,
                )
            )
        except ArgumentError as error:
            raise ScenarioError.naming(error.template, **error.values) from None
        except ForcingError as error:
            raise _read_error(error, forcing) from None
    return read[0], read[1]


def _read_stokes(
    grid: ScenarioMap, forcing: ForcingOptions, start: np.datetime64, end: np.datetime64
) -> xr.Dataset | None:
    """The surface Stokes drift of the wave files over the map's box and the run's window, as
    ``stokes`` asks: None when it is off or (auto) the files carry none."""
    if forcing.stokes == "off":
        return None
    if not forcing.waves:
        if forcing.stokes == "on":
            raise ScenarioError.naming("{stokes} on needs {waves} that carry a Stokes drift")
        return None
    from kelvane_lab.forcing.readers import open_forcing
    from kelvane_lab.forcing.readers.stokes import STOKES, carries_stokes

    georef = grid.georef
    assert georef is not None
    box = (georef.south, georef.north, georef.west, georef.east)
    try:
        if not carries_stokes(list(forcing.waves)):
            if forcing.stokes == "on":
                raise ScenarioError.naming(
                    "{stokes} on needs {waves} that carry a Stokes drift (NetCDF with VSDX/VSDY, "
                    "uuss/vuss or ust/vst); {files} carry none",
                    files=", ".join(str(w) for w in forcing.waves),
                )
            return None
        stokes = open_forcing(list(forcing.waves), STOKES, box=box, start=start, end=end)
    except ForcingError as error:
        raise _read_error(error, forcing) from None
    if "member" in stokes.dims:
        raise ScenarioError(
            f"{stokes.attrs.get('source_files', 'the wave files')}: the Stokes drift has "
            "forecast members; it is read from wave files without members"
        )
    return stokes


def _read_error(error: ForcingError, forcing: ForcingOptions) -> ScenarioError:
    """The error of a forcing that cannot be read for the run; of a backward run whose window
    the records do not cover, saying that it reads them back from its start."""
    if forcing.backward and "the window's" in str(error):
        return ScenarioError.naming(
            "{text} (a {backward} run reads the forcing from {start} {at} back for {duration} "
            "{length})",
            text=str(error),
            at=forcing.start,
            length=forcing.duration,
        )
    return ScenarioError(str(error))


def _origin(text: str | None) -> np.datetime64 | None:
    """The currents' time origin in UTC (see ``utc``)."""
    return None if text is None else np.datetime64(utc(text), "ns")


def _forcing_attrs(name: str, ds: xr.Dataset | None) -> dict[str, object]:
    if ds is None:
        return {f"{name}_files": "none"}
    return {
        f"{name}_files": str(ds.attrs.get("source_files", "")),
        f"{name}_variables": str(ds.attrs.get("source_variables", "")),
        f"{name}_frames": str(ds.attrs.get("source_frames", "")),
        f"{name}_grids": str(ds.attrs.get("source_grids", "")),
        f"{name}_time_coverage": f"{ds.attrs.get('time_coverage_start', '')} to "
        f"{ds.attrs.get('time_coverage_end', '')}",
        f"{name}_lat_coverage": f"{ds.attrs.get('geospatial_lat_min', '')} to "
        f"{ds.attrs.get('geospatial_lat_max', '')}",
        f"{name}_lon_coverage": f"{ds.attrs.get('geospatial_lon_min', '')} to "
        f"{ds.attrs.get('geospatial_lon_max', '')}",
        # Said of files on a C-grid, with a grid file or a time origin only.
        **{
            f"{name}_{note}": str(ds.attrs[note])
            for note in ("staggering", "vertical_level", "grid_file", "time_origin")
            if note in ds.attrs
        },
    }


@dataclass(frozen=True)
class MemberForcing:
    """What one member of an ensemble on forcing drifts on: its physical settings and, of a
    forcing with forecast members, which one (its index along the member dimension)."""

    windage: float
    current_factor: float
    diffusivity: float
    currents_member: int
    winds_member: int


@dataclass
class Forcing:
    """The currents and winds of forcing files: what every simulator of a run or an ensemble on
    forcing shares, the window, the drift and the simulator's coefficients that the forcing's
    physical settings give."""

    kind: ClassVar[str] = FORCED
    #: Runs on forcing keep their particles' numbers and stops by a coast in their snapshots.
    tracks_particles: ClassVar[bool] = True

    start: np.datetime64
    step: float
    duration: float
    steps: int
    series: DriftSeries
    gamma: float
    flow: float
    currents: xr.Dataset | None
    winds: xr.Dataset | None
    forcing: ForcingOptions
    # The forcing on the map's cells that every member's series shares.
    on_map: ForcingOnMap
    georef: Georef
    # Forecast members of the currents and the winds (0: no member dimension), and the one a
    # run drifts on (or every member of an ensemble, when the settings pin one).
    forecast: dict[str, int]
    forecast_member: int
    # An oil spill's amount, oil and weathering, or None: particles that carry nothing.
    spill: SpillSetup | None = None
    # The surface Stokes drift of the wave files, added to the currents; None: not added.
    stokes: xr.Dataset | None = None
    # The particles of the releases (``release``), or None: the scenario's sources emit them.
    releases: ReleasePlan | None = None
    # Whether the clock runs back from ``start`` (``backward``): the times decrease.
    backward: bool = False

    @property
    def released_particles(self) -> int:
        return 0 if self.releases is None else self.releases.count

    @property
    def first_release_step(self) -> int:
        """The step of the first release: 0, or the releases' first (``release_start``)."""
        return 0 if self.releases is None else int(self.releases.steps[0])

    @property
    def direction(self) -> int:
        """+1 when the clock runs forward, -1 when it runs back (``backward``)."""
        return -1 if self.backward else 1

    def times(self) -> np.ndarray:
        """The time after each step, 0 to ``steps`` (datetime64[ns]): decreasing on a backward
        run."""
        offsets = np.arange(self.steps + 1) * round(self.step * 1e9) * self.direction
        return self.start + offsets.astype("timedelta64[ns]")

    def member_forcing(self, index: int, drawn: Mapping[str, float]) -> MemberForcing:
        """What member ``index`` of an ensemble drifts on: its ``drawn`` physical settings (the
        settings' values where it draws none) and forecast member ``index mod M`` of each
        forcing of M forecast members (or the one the settings pin)."""
        forcing = self.forcing
        pinned = forcing.forcing_member

        def chosen(name: str) -> int:
            count = self.forecast[name]
            if not count:
                return 0
            return pinned if pinned is not None else index % count

        return MemberForcing(
            windage=drawn.get("windage", _single(forcing.windage_for(self.stokes is not None))),
            current_factor=drawn.get("current_factor", _single(forcing.current_factor)),
            diffusivity=drawn.get("diffusivity", _single(forcing.diffusivity)),
            currents_member=chosen("currents"),
            winds_member=chosen("winds"),
        )

    def member(self, drawn: MemberForcing | None) -> Forcing:
        """The setup of one member: its drift series (sharing the regridded forcing) and its
        dispersion scale."""
        if drawn is None:
            raise ScenarioError("a member on forcing needs what it drifts on")
        try:
            series = self.on_map.series(
                current_factor=drawn.current_factor,
                windage=drawn.windage,
                currents_member=drawn.currents_member,
                winds_member=drawn.winds_member,
            )
        except ForcingError as error:
            raise ScenarioError(str(error)) from None
        gamma = dispersion_for(drawn.diffusivity, self.step, self.georef)
        return dataclasses.replace(self, series=series, gamma=gamma)

    def coefficients(self, scenario: Scenario) -> dict[str, object]:
        """The simulator's coefficients as the forcing makes them: the drift carries the
        currents and the winds."""
        return {
            "dt": self.step,
            "kw": 0.0,
            "kc": 1.0,
            "gamma": self.gamma,
            "flow": self.flow,
            "triangular": False,
        }

    def emission(self, scenario: Scenario) -> float:
        """Particles each source emits per step (none with releases: they place their own)."""
        return 0.0 if self.releases is not None else self.flow

    def simulator(self, codes: np.ndarray, scenario: Scenario) -> _native.Simulator:
        """A simulator on the drift over ``codes``, reset with the scenario's sources; for an
        oil spill with the spill's particles as fuel and the cap its terminal thickness
        allows.

        With releases, the reset puts particle k of the plan on its start cell (one source per
        particle, none emitting: no fuel), and every particle is then taken out of the sea
        until its step (``enter``): those of step 0 go back at once, at their start positions.
        """
        if self.spill is not None:
            scenario = scenario.replace(
                fuel=self.spill.fuel, cap=self.spill.cap_for(self.spill.particle_volume)
            )
        if self.releases is None:
            return new_simulator(codes, scenario, self.coefficients(scenario), "set")
        plan = self.releases
        scenario = scenario.replace(sources=plan.cells(), fuel=0)
        coefficients = {**self.coefficients(scenario), "flow": 0.0}
        sim = new_simulator(codes, scenario, coefficients, "set")
        sim.take_particles(np.arange(plan.count, dtype=np.int64))
        self.enter(sim, 0)
        return sim

    def enter(self, sim: _native.Simulator, step: int) -> None:
        """Puts the releases' particles of ``step`` into the sea at their start positions (a
        cell at the cap sends a particle to the free-cell search, as an emitted one)."""
        if self.releases is None:
            return
        ids = self.releases.entering(step)
        if ids.size:
            sim.put_particles(np.ascontiguousarray(self.releases.positions[:, ids]), ids)

    def new_spill(
        self, sim: _native.Simulator, scenario: Scenario, threads: int = 1
    ) -> Spill | None:
        """What follows the oil of ``sim``'s particles (weathered on ``threads`` threads, the
        same bits on any number), or None when they carry none."""
        if self.spill is None:
            return None
        start = int(self.start.astype("datetime64[ns]").astype(np.int64))
        # A run seeded from the system's random device refloats from fresh entropy too.
        seed = scenario.seed if scenario.seed >= 0 else int(np.random.default_rng().integers(2**63))
        entry = None if self.releases is None else self.releases.steps
        return self.spill.new_spill(sim, start, seed, threads, entry)

    def drive(self, sim: _native.Simulator, observe: Observe) -> float:
        """Steps ``sim`` through the window under the drift, calling ``observe(done)`` after
        each step; returns the seconds spent."""
        began = time.perf_counter()

        def after_step(done: int) -> None:
            self.enter(sim, done)
            observe(done)

        try:
            drive(
                sim,
                self.series,
                self.start,
                self.step,
                self.steps,
                observe if self.releases is None else after_step,
                backward=self.backward,
            )
        except ForcingError as error:
            raise ScenarioError(str(error)) from None
        return time.perf_counter() - began

    def wind(self, sim: _native.Simulator) -> np.ndarray:
        # The wind is in the drift, per cell.
        return np.zeros(2)

    def fields(self, sim: _native.Simulator) -> dict[str, tuple]:
        """The drift of the last step in cells per step, and no uniform wind."""
        drift = (
            "drift along the {} coordinate at the last step (currents and windage), cells per step"
        )
        if self.backward:
            drift += " (negated: the drift a backward run moves its particles by)"
        return {
            "current_col": variable(
                "current_col",
                sim.drift_column * self.step,
                attrs={"long_name": drift.format("column")},
            ),
            "current_row": variable(
                "current_row", sim.drift_row * self.step, attrs={"long_name": drift.format("row")}
            ),
            "wind": variable("wind", self.wind(sim)),
        }

    def snapshot_time(self, steps: np.ndarray, scenario: Scenario) -> tuple:
        real_time = self.start + (steps * self.step * 1e9 * self.direction).astype(
            "timedelta64[ns]"
        )
        return variable("forced_time", real_time)

    def finish(self, ds: xr.Dataset) -> xr.Dataset:
        """The run's Dataset with the first arrivals in real time and the forcing named."""
        arrival_step = ds["arrival_step"].values
        arrival_time = np.where(
            np.isfinite(arrival_step),
            self.start
            + (np.nan_to_num(arrival_step) * self.step * 1e9 * self.direction).astype(
                "timedelta64[ns]"
            ),
            np.datetime64("NaT", "ns"),
        )
        ds["arrival_time"] = variable("arrival_time", arrival_time)
        if self.releases is not None:
            # The simulator counts every particle of the plan released at the reset: the
            # particles in the sea so far are those whose steps have come.
            entered = np.searchsorted(self.releases.steps, ds["step"].values, side="right")
            ds["released"] = ds["released"].copy(data=entered.astype(ds["released"].dtype))
        ds.attrs.update(self.attributes())
        return ds

    def attributes(self) -> dict[str, object]:
        """Global attributes naming the forcing and the physical settings."""
        forcing = self.forcing
        attrs: dict[str, object] = {
            # The simulator's settings as the forcing made them.
            "dt": self.step,
            "kw": 0.0,
            "kc": 1.0,
            "gamma": self.gamma,
            "flow": self.flow,
            "triangular": 0,
            "forcing": _listed(
                [
                    name
                    for name, ds in (
                        ("currents", self.currents),
                        ("winds", self.winds),
                        ("Stokes drift", self.stokes),
                    )
                    if ds
                ]
            ),
            "start": str(self.start.astype("datetime64[s]")),
            "duration_seconds": self.duration,
            "step_seconds": self.step,
            "windage": _attribute(forcing.windage_for(self.stokes is not None)),
            "current_factor": _attribute(forcing.current_factor),
            "diffusivity_m2_s": _attribute(forcing.diffusivity),
            "release_rate_per_hour": forcing.release_rate,
            "land_treatment": forcing.land,
        }
        if self.spill is not None:
            attrs.update(spill_attributes(self.spill))
            del attrs["release_rate_per_hour"]
            if self.releases is not None:
                # The releases say when the oil enters (the attribute releases).
                del attrs["oil_release_seconds"]
            # The simulator's fuel and first cap are the spill's (the cap then follows the
            # afloat oil's volume, oil_terminal_thickness_um).
            attrs["source_fuel"] = self.spill.fuel
            attrs["max_contamination_value"] = self.spill.cap_for(self.spill.particle_volume)
        if self.releases is not None:
            # The simulator's sources are the releases' start cells, one a particle.
            attrs["sources"] = "releases"
            attrs["number_of_sources"] = self.releases.count
            attrs["source_fuel"] = 0
            attrs["flow"] = 0.0
            attrs["releases"] = describe_all(self.releases)
            attrs["release_particles"] = self.releases.count
            # The clock of the outputs counts hours from the first release.
            attrs["first_release_step"] = self.first_release_step
        if self.backward:
            # Said of backward runs only: a forward run keeps its attributes.
            attrs.update(backward_attributes(self.start, self.steps, self.step))
        attrs.update(_forcing_attrs("currents", self.currents))
        attrs.update(_forcing_attrs("winds", self.winds))
        if self.stokes is not None:
            # Said of runs that add a Stokes drift only: a run without keeps its attributes.
            attrs.update(_forcing_attrs("stokes", self.stokes))
        for name, count in self.forecast.items():
            if count:
                attrs[f"{name}_forecast_members"] = count
                attrs[f"{name}_forecast_member"] = self.forecast_member
        return attrs

    def member_times(self) -> np.ndarray:
        """The time after each step of a member, 0 to ``steps``."""
        return self.times()

    def finish_ensemble(self, ds: xr.Dataset, drifts: Sequence[MemberForcing | None]) -> xr.Dataset:
        """An ensemble's Dataset with what each member drifted on and the forcing named."""
        drawn = [d for d in drifts if d is not None]
        ds = ds.assign(self.member_variables(drawn))
        ds.attrs.update(self.ensemble_attributes())
        return ds

    def ensemble_attributes(self) -> dict[str, object]:
        """``attributes`` of an ensemble: the ranges its members draw from, and how they take
        the forecast members."""
        attrs = self.attributes()
        ranges = self.forcing.ranges()
        for name in COEFFICIENT_NAMES:
            attrs[f"{name}_range"] = list(ranges[name]) if name in ranges else "none"
        if any(self.forecast.values()):
            for name in self.forecast:
                attrs.pop(f"{name}_forecast_member", None)
            pinned = self.forcing.forcing_member
            attrs["forecast_member_rule"] = (
                f"every member drifts on forecast member {pinned}"
                if pinned is not None
                else "member k drifts on forecast member k mod M of a forcing of M members"
            )
        return attrs

    def member_variables(self, drawn: Sequence[MemberForcing]) -> dict[str, tuple]:
        """The Dataset variables of what each member of an ensemble drifted on, and the
        simulator's settings as the forcing made them (in place of the scenario's ``kw``,
        ``kc``, ``gamma`` and ``flow``, which do not apply on forcing)."""
        members = len(drawn)
        data = {
            "member_kw": variable("member_kw", np.zeros(members)),
            "member_kc": variable("member_kc", np.ones(members)),
            "member_gamma": variable(
                "member_gamma",
                np.array(
                    [dispersion_for(d.diffusivity, self.step, self.georef) for d in drawn],
                    dtype=np.float64,
                ),
            ),
            "member_flow": variable("member_flow", np.full(members, self.flow)),
            "member_windage": variable(
                "member_windage", np.array([d.windage for d in drawn], dtype=np.float64)
            ),
            "member_current_factor": variable(
                "member_current_factor",
                np.array([d.current_factor for d in drawn], dtype=np.float64),
            ),
            "member_diffusivity": variable(
                "member_diffusivity", np.array([d.diffusivity for d in drawn], dtype=np.float64)
            ),
        }
        for name, ds in (("currents", self.currents), ("winds", self.winds)):
            if ds is None or not self.forecast[name]:
                continue
            chosen = [getattr(d, f"{name}_member") for d in drawn]
            labels = ds["member"].values
            data[f"member_{name}_forecast"] = variable(
                f"member_{name}_forecast",
                np.array(chosen, dtype=np.int32),
                attrs={
                    "forecast_member_values": ", ".join(str(v) for v in labels.tolist()),
                    "comment": f"index along the {ds.attrs.get('member_dimension', 'member')} "
                    "dimension of the forcing files; forecast_member_values lists that "
                    "dimension's values in order",
                },
            )
        return data


def prepare(
    grid: ScenarioMap,
    scenario: Scenario,
    forcing: ForcingOptions,
    oil: OilOptions | None = None,
    *,
    shared: bool = False,
) -> Forcing:
    """Reads the forcing over the map's box and the run's window; raises ScenarioError.
    ``shared``: the regridded records are shared by the members of an ensemble, so many more
    are kept."""
    if grid.georef is None:
        raise ScenarioError.naming(
            "{currents} and {winds} need a georeferenced map: {name} has none "
            "(kelvane map writes one beside the map file)",
            name=grid.name,
        )
    window = forcing.window()
    start, step, duration, steps = window.start, window.step, window.duration, window.steps
    if forcing.backward and oil is not None and oil.spilled:
        raise ScenarioError.naming(
            "{backward} does not apply to an oil spill ({oil}, {amount}): its weathering runs "
            "forward in time only"
        )
    check_scenario(scenario, grid)
    releases = None
    if forcing.release:
        if scenario.sources is not None:
            raise ScenarioError.naming(
                "{release} and {sources} are both given: a run releases from one or the other "
                "(a cell is a release too: its longitude and latitude)"
            )
        spilled = oil is not None and oil.spilled
        if spilled and oil.release_duration is not None:  # type: ignore[union-attr]
            raise ScenarioError.naming(
                "{release_duration} is for a spill from {sources}; {release} take their times "
                "from {release_start} and {release_end} (or their properties)"
            )
        releases = plan_releases(
            forcing,
            window,
            grid.georef,
            grid.water(),
            oil_particles=oil.particles if spilled else None,  # type: ignore[union-attr]
        )
    else:
        for name in ("release_start", "release_end", "release_count", "release_snap"):
            if getattr(forcing, name) is not None:
                raise ScenarioError.naming(f"{{{name}}} applies to {{release}}; none is given")
    # The forcing is read over the run's times, earliest to latest (of a backward run too).
    currents, winds = _read(grid, forcing, window.earliest, window.latest)
    stokes = _read_stokes(grid, forcing, window.earliest, window.latest)
    # The windage by default is the smaller share when the waves' drift is added.
    windage = forcing.windage_for(stokes is not None)
    forcing = dataclasses.replace(forcing, windage=windage)
    forecast = {
        name: int(ds.sizes.get("member", 0)) if ds is not None else 0
        for name, ds in (("currents", currents), ("winds", winds))
    }
    member = _forecast_member(forcing, forecast)
    # An ensemble keeps every regridded record its members share, up to SHARED_BYTES a forcing.
    keep = max(KEEP, SHARED_BYTES // (16 * grid.shape[0] * grid.shape[1])) if shared else KEEP
    try:
        on_map = ForcingOnMap(
            grid.georef,
            currents=currents if _highest(forcing.current_factor) != 0.0 else None,
            winds=winds if _highest(windage) != 0.0 else None,
            stokes=stokes,
            land=forcing.land,
            keep=keep,
        )
        series = on_map.series(
            current_factor=_single(forcing.current_factor),
            windage=_single(windage),
            currents_member=member if forecast["currents"] else 0,
            winds_member=member if forecast["winds"] else 0,
        )
    except ForcingError as error:
        raise ScenarioError(str(error)) from None
    made = Forcing(
        start=start,
        step=step,
        duration=duration,
        steps=steps,
        series=series,
        gamma=dispersion_for(_single(forcing.diffusivity), step, grid.georef),
        flow=forcing.release_rate * step / SECONDS_PER_HOUR,
        currents=currents,
        winds=winds,
        forcing=forcing,
        on_map=on_map,
        georef=grid.georef,
        forecast=forecast,
        forecast_member=member,
        stokes=stokes,
        releases=releases,
        backward=window.backward,
    )
    if oil is None or not oil.spilled:
        return made
    spill = spill_setup(
        oil,
        codes=grid.codes,
        georef=grid.georef,
        # Releases place their particles themselves: the spill needs no source of its own.
        sources=1 if releases is not None else scenario.source_count(),
        step=step,
        duration=duration,
        environment=lambda properties: environment_for(made, oil),
    )
    return dataclasses.replace(made, spill=spill, flow=spill.flow)


def backward_attributes(start: np.datetime64, steps: int, step: float) -> dict[str, object]:
    """The global attributes of a backward run: its direction, and its times from the latest
    (``start``, where and when the oil was found) back to the earliest."""
    earliest = start - np.timedelta64(steps * round(step * 1e9), "ns")
    return {
        "direction": "backward",
        "time_direction": "decreasing: the snapshots run back in time from the start",
        "earliest_time": str(earliest.astype("datetime64[s]")),
        "backward_method": BACKWARD_METHOD,
    }


#: How a backward run moves its particles, as its files say it.
BACKWARD_METHOD = (
    "reverse-time Lagrangian: each step moves the particles by the negated drift (currents, "
    "windage and Stokes drift) and the same random walk as a forward run (Seibert and Frank "
    "2004, Atmos. Chem. Phys. 4, 51-63; Stohl et al. 2005, Atmos. Chem. Phys. 5, 2461-2474)"
)


def _forecast_member(forcing: ForcingOptions, forecast: Mapping[str, int]) -> int:
    """The forecast member the settings pin (the first by default), checked against the
    forcing's."""
    member = forcing.forcing_member
    if member is None:
        return 0
    if not any(forecast.values()):
        raise ScenarioError.naming(
            "{forcing_member} needs {currents} or {winds} with forecast members (a member "
            "dimension); these have none"
        )
    for name, count in forecast.items():
        if count and member >= count:
            raise ScenarioError.naming(
                "{forcing_member} is {member} but the {name} have {count} forecast members "
                "(0 to {last})",
                member=member,
                name=name,
                count=count,
                last=count - 1,
            )
    return member


def _listed(names: Sequence[str]) -> str:
    """``a``, ``a and b``, ``a, b and c``."""
    return " and ".join(names) if len(names) < 3 else f"{', '.join(names[:-1])} and {names[-1]}"


def _single(value: float | tuple[float, float]) -> float:
    """A physical setting's value, or the low end of its range (a run's value; an ensemble's
    members draw their own)."""
    return value[0] if isinstance(value, tuple) else value


def _highest(value: float | tuple[float, float]) -> float:
    return value[1] if isinstance(value, tuple) else value


def _attribute(value: float | tuple[float, float]) -> object:
    return list(value) if isinstance(value, tuple) else value


#: A drift source of the run loop.
DriftSource = OwnFields | Forcing


def drift_source(
    grid: ScenarioMap,
    scenario: Scenario,
    steps: int,
    forcing: ForcingOptions,
    oil: OilOptions | None = None,
    *,
    shared: bool = False,
) -> DriftSource:
    """The drift of a run or an ensemble: the forcing's when it names files (read over the
    map's box and window; ``shared``: for the members of an ensemble), else the simulator's own
    fields for ``steps`` steps."""
    if forcing.forced:
        return prepare(grid, scenario, forcing, oil, shared=shared)
    return OwnFields(steps)
