"""What a run keeps while it steps, and the CF-conventions Dataset made of it."""

from __future__ import annotations

import numpy as np
import xarray as xr

from kelvane_lab import _native
from kelvane_lab.oil.outputs import spill_variables
from kelvane_lab.oil.spill import Spill, SpillSnapshot
from kelvane_lab.scenarios.outputs.cf import (
    TimeCoverage,
    cell_code_flags,
    component_names,
    georeference_variables,
    global_attributes,
    grid_coordinates,
    mark_gridded,
    particle_geo,
    variable,
)
from kelvane_lab.scenarios.settings.scenario import Scenario, ScenarioMap
from kelvane_lab.scenarios.simulator import ArrivalTracker, count_messages

__all__ = ["RunRecord"]


class RunRecord:
    """What a run keeps while it steps: the state after the reset, every ``every`` steps and
    after the last step, the first step at which each cell held a particle, and the time spent
    stepping; and the run's Dataset made of them."""

    def __init__(self, shape: tuple[int, int], steps: int, every: int) -> None:
        self.steps = steps
        self.every = every
        self.tracker = ArrivalTracker(shape)
        self.taken: list[int] = []
        self.counts: list[np.ndarray] = []
        self.smoothed: list[np.ndarray] = []
        self.positions: list[np.ndarray] = []
        # Runs that follow their particles: at each snapshot, the particles' numbers, whether a
        # coast stopped their last move, and how many were released so far.
        self.ids: list[np.ndarray] = []
        self.stranded: list[np.ndarray] = []
        self.released: list[int] = []
        # An oil spill's state at each snapshot.
        self.spill: list[SpillSnapshot] = []
        self.stepping = 0.0

    def observe(
        self,
        step: int,
        sim: _native.Simulator,
        *,
        identity: bool = False,
        spill: Spill | None = None,
    ) -> None:
        """Marks the cells of the simulator's particles after ``step`` steps and keeps a copy of
        the state when a snapshot is due; with ``identity``, also the particles' numbers, their
        stops by a coast and the number released. With an oil ``spill`` the snapshot's particles
        are those in the simulator followed by those stranded on the coast."""
        self.tracker.mark(sim, step)
        if step == 0 or step % self.every == 0 or step == self.steps:
            self.taken.append(step)
            self.counts.append(np.array(sim.density, dtype=np.int32, order="C"))
            self.smoothed.append(sim.normalized_density(True))
            positions = np.array(sim.positions, order="C")
            ids = np.asarray(sim.particle_ids)
            stopped = np.asarray(sim.stopped)
            if spill is not None:
                state = spill.snapshot()
                self.spill.append(state)
                positions = np.concatenate([positions, state.stranded_positions], axis=1)
                ids = np.concatenate([ids, state.stranded_ids])
                stopped = np.concatenate([stopped, np.ones(state.stranded_ids.size, bool)])
            self.positions.append(positions)
            if identity:
                self.ids.append(ids)
                self.stranded.append(stopped)
                self.released.append(sim.released)

    def snapshot_steps(self) -> np.ndarray:
        return np.array(self.taken, dtype=np.int32)

    def dataset(
        self,
        grid: ScenarioMap,
        scenario: Scenario,
        snapshot_time: tuple,
        fields: dict[str, tuple],
        source_points: np.ndarray,
        captured: list[str],
    ) -> xr.Dataset:
        """The run's CF Dataset: the snapshots with ``snapshot_time`` as their ``time``, the
        arrival steps, the current and wind ``fields`` and the sources."""
        most = max(p.shape[1] for p in self.positions)
        particle_rows = np.full((len(self.positions), most), np.nan)
        particle_cols = np.full((len(self.positions), most), np.nan)
        for k, p in enumerate(self.positions):
            particle_rows[k, : p.shape[1]] = p[0]
            particle_cols[k, : p.shape[1]] = p[1]
        coords = grid_coordinates(grid)
        coords["step"] = variable("step", self.snapshot_steps())
        coords["time"] = snapshot_time
        coords["source"] = variable("source", np.arange(source_points.shape[1], dtype=np.int32))
        coords.update(component_names())
        particles = np.array([p.shape[1] for p in self.positions], dtype=np.int32)
        if self.ids:
            fields = {**fields, **self._identity(most)}
        if self.spill:
            fields = {**fields, **spill_variables(self.spill, most)}
        data = {
            "cell_code": variable("cell_code", grid.codes, attrs=cell_code_flags(grid.codes)),
            "particle_count": variable("particle_count", np.stack(self.counts)),
            "density": variable("density", np.stack(self.smoothed)),
            "particle_row": variable("particle_row", particle_rows),
            "particle_col": variable("particle_col", particle_cols),
            **particle_geo(grid, particle_rows, particle_cols),
            "particles": variable("particles", particles),
            "arrival_step": variable("arrival_step", self.tracker.arrival_steps()),
            **fields,
            "source_row": variable("source_row", source_points[0].astype(np.int32)),
            "source_col": variable("source_col", source_points[1].astype(np.int32)),
            **georeference_variables(grid),
        }
        messages = count_messages(captured[0] if captured else "")
        coverage = TimeCoverage.of(snapshot_time[1])
        attrs = global_attributes(
            grid,
            title=f"{grid.name}: kelvane spill scenario",
            summary=_summary(grid, self.steps, self.every, coverage is not None),
            product="run",
            scenario=scenario,
            time_coverage=coverage,
            keywords=("snapshots", "first arrival"),
        )
        attrs.update(
            {
                "steps": self.steps,
                "every": self.every,
                "steps_per_second": self.steps / self.stepping if self.stepping > 0 else 0.0,
                "simulator_messages": ", ".join(f"{n} {k}" for k, n in messages.items() if n)
                or "none",
            }
        )
        return mark_gridded(xr.Dataset(data, coords=coords, attrs=attrs))

    def _identity(self, most: int) -> dict[str, tuple]:
        ids = np.full((len(self.ids), most), -1, dtype=np.int32)
        stranded = np.full((len(self.ids), most), -1, dtype=np.int8)
        for k, (numbers, stops) in enumerate(zip(self.ids, self.stranded, strict=True)):
            ids[k, : numbers.size] = numbers
            stranded[k, : stops.size] = stops
        return {
            "particle_id": variable("particle_id", ids, attrs={"_FillValue": np.int32(-1)}),
            "particle_stranded": variable(
                "particle_stranded", stranded, attrs={"_FillValue": np.int8(-1)}
            ),
            "released": variable("released", np.array(self.released, dtype=np.int32)),
        }


def _summary(grid: ScenarioMap, steps: int, every: int, forced: bool) -> str:
    rows, cols = grid.shape
    drift = (
        "drifting on the currents and winds of forcing files, in real time"
        if forced
        else "drifting on a current field and a wind the simulator draws from its seed, in "
        "model steps"
    )
    return (
        f"One simulated contamination spill on the {grid.name} map ({rows} x {cols} cells, "
        f"{steps} steps), {drift}. Snapshots after the reset, every {every} steps and after "
        "the last step hold the particles per cell, their smoothed density and the particle "
        "positions; per cell, the first step at which it held a particle; the current and "
        "wind fields and the source cells. Made by kelvane's grid-based particle simulator."
    )
