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
"""

from __future__ import annotations

import dataclasses
import datetime
import time
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab import _native
from kelvane_lab.forcing.drift import DriftSeries, drive
from kelvane_lab.forcing.grid import dispersion_for
from kelvane_lab.forcing.readers import ForcingError, open_forcing
from kelvane_lab.scenarios.cf import variable
from kelvane_lab.scenarios.members import MemberResult, member_result
from kelvane_lab.scenarios.options import ForcingOptions, RunOptions, seconds
from kelvane_lab.scenarios.record import RunRecord
from kelvane_lab.scenarios.scenario import (
    Scenario,
    ScenarioError,
    ScenarioMap,
    check_scenario,
    load_scenario_map,
)
from kelvane_lab.scenarios.simulation import ArrivalTracker, native_output

__all__ = ["ForcedSetup", "prepare", "run_forced", "simulate_forced_member"]

SECONDS_PER_HOUR = 3600.0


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

    def fresh(self) -> ForcedSetup:
        """The same setup with a drift series of its own (its record cache is not shared)."""
        return dataclasses.replace(self, series=self.series.fresh())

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
            "windage": forcing.windage,
            "current_factor": forcing.current_factor,
            "diffusivity_m2_s": forcing.diffusivity,
            "release_rate_per_hour": forcing.release_rate,
            "land_treatment": forcing.land,
        }
        attrs.update(_forcing_attrs("currents", self.currents))
        attrs.update(_forcing_attrs("winds", self.winds))
        return attrs


def prepare(grid: ScenarioMap, scenario: Scenario, forcing: ForcingOptions) -> ForcedSetup:
    """Reads the forcing over the map's box and the run's window; raises ScenarioError."""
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
    try:
        series = DriftSeries(
            grid.georef,
            currents=currents,
            winds=winds,
            current_factor=forcing.current_factor,
            windage=forcing.windage,
            land=forcing.land,
        )
    except ForcingError as error:
        raise ScenarioError(str(error)) from None
    return ForcedSetup(
        start=start,
        step=step,
        duration=duration,
        steps=steps,
        series=series,
        gamma=dispersion_for(forcing.diffusivity, step, grid.georef),
        flow=forcing.release_rate * step / SECONDS_PER_HOUR,
        currents=currents,
        winds=winds,
        forcing=forcing,
    )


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
    codes: np.ndarray, setup: ForcedSetup, planned: tuple[int, Scenario]
) -> MemberResult:
    """One member of an ensemble on forcing: the unit of work of a backend."""
    index, scenario = planned
    setup = setup.fresh()
    sim = setup.simulator(codes, scenario)
    tracker = ArrivalTracker(codes.shape)

    def mark(done: int) -> None:
        tracker.mark(sim.positions, done)

    mark(0)
    drive(sim, setup.series, setup.start, setup.step, setup.steps, mark)
    return member_result(index, tracker, sim.positions, np.zeros(2), sim.source_points)
