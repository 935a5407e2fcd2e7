"""A spill run on real currents and winds: forcing files read over the map's box and the run's
time window, the drift followed in time, snapshots at real times.

The run is set in the field's units: a start time, a duration and a step length, a windage (the
share of the 10 m wind that moves the spill), a factor on the currents, a horizontal diffusivity
in m²/s and a release rate in particles per hour per source. They become the simulator's
settings as follows: ``dt`` is the step in seconds and the drift is in cells per second
(``kelvane_lab.forcing.grid.to_drift``); the dispersion scale is the diffusivity's
(``dispersion_for``); the emission per source and step is ``release_rate * dt / 3600``. The
scenario's own ``dt``, ``kw``, ``kc``, ``gamma``, ``flow`` and ``triangular`` do not apply; its
sources, ``number_of_sources``, ``cap``, ``fuel`` and seeds do.

Members of an ensemble may draw the windage, the current factor and the diffusivity from ranges
(``kelvane_lab.scenarios.members``), and drift on the members of an ensemble forecast: member k
on forecast member k mod M of a forcing of M (``ForcedSetup.member_forcing``). They share the
forcing read once and regridded once (``kelvane_lab.forcing.drift.ForcingOnMap``).
"""

from __future__ import annotations

import dataclasses
import datetime
import time
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab import _native
from kelvane_lab.forcing.drift import KEEP, DriftSeries, ForcingOnMap, drive
from kelvane_lab.forcing.grid import dispersion_for
from kelvane_lab.forcing.readers import ForcingError, open_forcing
from kelvane_lab.maps.georef import Georef
from kelvane_lab.scenarios.budget import check_run_memory, particles_at_most
from kelvane_lab.scenarios.cf import variable
from kelvane_lab.scenarios.members import MemberResult, member_result
from kelvane_lab.scenarios.options import (
    COEFFICIENT_NAMES,
    MAX_STEPS,
    ForcingOptions,
    RunOptions,
    seconds,
)
from kelvane_lab.scenarios.record import RunRecord
from kelvane_lab.scenarios.scenario import (
    Scenario,
    ScenarioError,
    ScenarioMap,
    check_scenario,
    load_scenario_map,
)
from kelvane_lab.scenarios.simulation import ArrivalTracker, native_output

__all__ = ["ForcedSetup", "MemberForcing", "prepare", "run_forced", "simulate_forced_member"]

SECONDS_PER_HOUR = 3600.0
#: Bytes of regridded records the members of an ensemble share, of each forcing: the records of
#: two days of hourly forcing for a few forecast members on a map of 60,000 cells.
SHARED_BYTES = 512 * 2**20


def _window(forcing: ForcingOptions) -> tuple[np.datetime64, float, float, int]:
    """Start, step (s), duration (s) and the number of steps of a forced run."""
    if forcing.start is None:
        raise ScenarioError.naming("a run on forcing needs {start}")
    if forcing.duration is None:
        raise ScenarioError.naming("a run on forcing needs {duration}")
    start = np.datetime64(datetime.datetime.fromisoformat(forcing.start).replace(tzinfo=None), "ns")
    step = seconds(forcing.step)
    duration = seconds(forcing.duration)
    steps = round(duration / step)
    if steps > MAX_STEPS:
        raise ScenarioError.naming(
            "{duration} {duration_text} in {step}s of {step_text} makes {count} steps, more "
            "than the {limit} a run takes",
            duration_text=forcing.duration,
            step_text=forcing.step,
            count=f"{steps:,}",
            limit=f"{MAX_STEPS:,}",
        )
    if abs(steps * step - duration) > 1e-6 * step:
        raise ScenarioError.naming(
            "{duration} must be a whole number of {step}s, got {duration_text} and {step_text}",
            duration_text=forcing.duration,
            step_text=forcing.step,
        )
    return start, step, duration, steps


def _read(
    grid: ScenarioMap, forcing: ForcingOptions, start: np.datetime64, end: np.datetime64
) -> tuple[xr.Dataset | None, xr.Dataset | None]:
    georef = grid.georef
    assert georef is not None
    box = (georef.south, georef.north, georef.west, georef.east)
    read: list[xr.Dataset | None] = []
    for kind, sources in (("currents", forcing.currents), ("winds", forcing.winds)):
        if not sources:
            read.append(None)
            continue
        try:
            read.append(open_forcing(list(sources), kind, box=box, start=start, end=end))
        except ForcingError as error:
            raise ScenarioError(str(error)) from None
    return read[0], read[1]


def _forcing_attrs(name: str, ds: xr.Dataset | None) -> dict[str, object]:
    if ds is None:
        return {f"{name}_files": "none"}
    return {
        f"{name}_files": str(ds.attrs.get("source_files", "")),
        f"{name}_variables": str(ds.attrs.get("source_variables", "")),
        f"{name}_time_coverage": f"{ds.attrs.get('time_coverage_start', '')} to "
        f"{ds.attrs.get('time_coverage_end', '')}",
        f"{name}_lat_coverage": f"{ds.attrs.get('geospatial_lat_min', '')} to "
        f"{ds.attrs.get('geospatial_lat_max', '')}",
        f"{name}_lon_coverage": f"{ds.attrs.get('geospatial_lon_min', '')} to "
        f"{ds.attrs.get('geospatial_lon_max', '')}",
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
class ForcedSetup:
    """What every simulator of a run or an ensemble on forcing shares: the window, the drift and
    the simulator's settings that the forcing's physical settings give."""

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

    def fresh(self) -> ForcedSetup:
        """The same setup with a drift series of its own (its record cache is not shared)."""
        return dataclasses.replace(self, series=self.series.fresh())

    def times(self) -> np.ndarray:
        """The time after each step, 0 to ``steps`` (datetime64[ns])."""
        offsets = np.arange(self.steps + 1) * round(self.step * 1e9)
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
            windage=drawn.get("windage", _single(forcing.windage)),
            current_factor=drawn.get("current_factor", _single(forcing.current_factor)),
            diffusivity=drawn.get("diffusivity", _single(forcing.diffusivity)),
            currents_member=chosen("currents"),
            winds_member=chosen("winds"),
        )

    def member(self, drawn: MemberForcing) -> ForcedSetup:
        """The setup of one member: its drift series (sharing the regridded forcing) and its
        dispersion scale."""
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

    def simulator(self, codes: np.ndarray, scenario: Scenario) -> _native.ForcedSimulator:
        """A forced simulator over ``codes``, reset with the scenario's sources."""
        sim = _native.ForcedSimulator(
            codes,
            dt=self.step,
            gamma=self.gamma,
            flow=self.flow,
            number_of_sources=scenario.source_count(),
            max_contamination_value=scenario.cap,
            source_fuel=scenario.fuel,
            random_seed=scenario.seed,
        )
        sim.reset(scenario.reset_seed, scenario.source_array())
        return sim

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
            "forcing": " and ".join(
                name for name, ds in (("currents", self.currents), ("winds", self.winds)) if ds
            ),
            "start": str(self.start.astype("datetime64[s]")),
            "duration_seconds": self.duration,
            "step_seconds": self.step,
            "windage": _attribute(forcing.windage),
            "current_factor": _attribute(forcing.current_factor),
            "diffusivity_m2_s": _attribute(forcing.diffusivity),
            "release_rate_per_hour": forcing.release_rate,
            "land_treatment": forcing.land,
        }
        attrs.update(_forcing_attrs("currents", self.currents))
        attrs.update(_forcing_attrs("winds", self.winds))
        for name, count in self.forecast.items():
            if count:
                attrs[f"{name}_forecast_members"] = count
                attrs[f"{name}_forecast_member"] = self.forecast_member
        return attrs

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
    grid: ScenarioMap, scenario: Scenario, forcing: ForcingOptions, *, shared: bool = False
) -> ForcedSetup:
    """Reads the forcing over the map's box and the run's window; raises ScenarioError.
    ``shared``: the regridded records are shared by the members of an ensemble, so many more
    are kept."""
    if grid.georef is None:
        raise ScenarioError.naming(
            "{currents} and {winds} need a georeferenced map: {name} has none "
            "(kelvane map writes one beside the map file)",
            name=grid.name,
        )
    start, step, duration, steps = _window(forcing)
    end = start + np.timedelta64(round(duration * 1e9), "ns")
    check_scenario(scenario, grid)
    currents, winds = _read(grid, forcing, start, end)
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
            winds=winds if _highest(forcing.windage) != 0.0 else None,
            land=forcing.land,
            keep=keep,
        )
        series = on_map.series(
            current_factor=_single(forcing.current_factor),
            windage=_single(forcing.windage),
            currents_member=member if forecast["currents"] else 0,
            winds_member=member if forecast["winds"] else 0,
        )
    except ForcingError as error:
        raise ScenarioError(str(error)) from None
    return ForcedSetup(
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


def _single(value: float | tuple[float, float]) -> float:
    """A physical setting's value, or the low end of its range (a run's value; an ensemble's
    members draw their own)."""
    return value[0] if isinstance(value, tuple) else value


def _highest(value: float | tuple[float, float]) -> float:
    return value[1] if isinstance(value, tuple) else value


def _attribute(value: float | tuple[float, float]) -> object:
    return list(value) if isinstance(value, tuple) else value


def refuse_steps(options_steps: int, default: int) -> None:
    """A run on forcing counts its steps from its duration and step length."""
    if options_steps != default:
        raise ScenarioError.naming(
            "{steps} does not apply to runs on {currents} or {winds}: {duration} and {step} "
            "set the number of steps"
        )


def run_forced(
    map: object,
    scenario: Scenario,
    options: RunOptions,
    forcing: ForcingOptions,
    *,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
) -> xr.Dataset:
    """``run`` on the currents and winds of ``forcing``."""
    refuse_steps(options.steps, RunOptions().steps)
    grid = load_scenario_map(map)
    setup = prepare(grid, scenario, forcing)
    start, step, steps = setup.start, setup.step, setup.steps
    particles = particles_at_most(scenario, steps, setup.flow)
    check_run_memory(grid.shape, steps, options.every, particles)
    series = setup.series
    record = RunRecord(grid.shape, steps, options.every)
    with native_output(quiet) as captured:
        try:
            sim = setup.simulator(grid.codes, scenario)
        except (RuntimeError, ValueError) as error:
            raise ScenarioError(str(error)) from None

        def observe(done: int) -> None:
            record.observe(
                done,
                sim.positions,
                lambda: sim.density,
                lambda: sim.normalized_density(True),
                lambda: (sim.particle_ids, sim.stopped, sim.released),
            )
            if done and progress is not None:
                progress(done, steps)

        observe(0)
        began = time.perf_counter()
        try:
            drive(sim, series, start, step, steps, observe)
        except ForcingError as error:
            raise ScenarioError(str(error)) from None
        record.stepping = time.perf_counter() - began
        drift = (
            "drift along the {} coordinate at the last step (currents and windage), cells per step"
        )
        fields = {
            "current_col": variable(
                "current_col", sim.drift_column * step, attrs={"long_name": drift.format("column")}
            ),
            "current_row": variable(
                "current_row", sim.drift_row * step, attrs={"long_name": drift.format("row")}
            ),
            "wind": variable("wind", np.zeros(2)),
        }
        source_points = np.asarray(sim.source_points)
    real_time = start + (record.snapshot_steps() * step * 1e9).astype("timedelta64[ns]")
    ds = record.dataset(
        grid, scenario, variable("forced_time", real_time), fields, source_points, captured
    )
    arrival_step = ds["arrival_step"].values
    arrival_time = np.where(
        np.isfinite(arrival_step),
        start + (np.nan_to_num(arrival_step) * step * 1e9).astype("timedelta64[ns]"),
        np.datetime64("NaT", "ns"),
    )
    ds["arrival_time"] = variable("arrival_time", arrival_time)
    ds.attrs.update(setup.attributes())
    return ds


def simulate_forced_member(
    codes: np.ndarray, setup: ForcedSetup, planned: tuple[int, Scenario, MemberForcing]
) -> MemberResult:
    """One member of an ensemble on forcing: the unit of work of a backend."""
    index, scenario, drawn = planned
    setup = setup.member(drawn)
    sim = setup.simulator(codes, scenario)
    tracker = ArrivalTracker(codes.shape)

    def mark(done: int) -> None:
        tracker.mark(sim.positions, done)

    mark(0)
    drive(sim, setup.series, setup.start, setup.step, setup.steps, mark)
    return member_result(index, tracker, sim.positions, np.zeros(2), sim.source_points)
