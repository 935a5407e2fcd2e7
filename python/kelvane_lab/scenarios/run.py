"""One spill scenario run step by step, its snapshots gathered into a CF-conventions Dataset."""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import Any

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.cf import grid_coordinates, particle_geo, scenario_attrs, variable
from kelvane_lab.scenarios.options import RUN_SETTINGS, ForcingOptions, RunOptions
from kelvane_lab.scenarios.scenario import (
    Scenario,
    ScenarioError,
    check_scenario,
    load_scenario_map,
)
from kelvane_lab.scenarios.settings import apply_settings, check_all, takes_settings
from kelvane_lab.scenarios.simulation import (
    ArrivalTracker,
    count_messages,
    native_output,
    new_simulator,
)

__all__ = ["run"]


@takes_settings(RUN_SETTINGS)
def run(
    map,
    scenario: Scenario | None = None,
    *,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
    **settings: Any,
) -> xr.Dataset:
    """Runs one spill scenario and returns its snapshots as a CF-1.8 xarray Dataset.

    ``map`` is a map file path or a 2-D array of cell codes (1 water). ``scenario`` is a ready
    ``Scenario`` (default: every setting at its default); the keyword settings below change it.
    ``sources`` is a list of ``(row, col)`` water cells, or None to let the simulator draw
    ``number_of_sources`` of them. A snapshot is taken after the reset (step 0), every ``every``
    steps and after the last step. ``progress(done, steps)`` is called after every step. With
    ``quiet`` the simulator's diagnostic lines are counted (attribute ``simulator_messages``)
    instead of printed.
    """
    options, scenario, forcing = apply_settings(
        "run", settings, RunOptions(), scenario or Scenario(), ForcingOptions()
    )
    check_all(options)
    check_all(forcing)
    if forcing.forced:
        from kelvane_lab.scenarios.forced import run_forced

        return run_forced(map, scenario, options, forcing, progress=progress, quiet=quiet)
    forcing.refuse_unused()
    steps, every = options.steps, options.every
    grid = load_scenario_map(map)
    check_scenario(scenario, grid)
    rows, cols = grid.shape

    snapshot_steps: list[int] = []
    counts: list[np.ndarray] = []
    smoothed: list[np.ndarray] = []
    positions: list[np.ndarray] = []
    tracker = ArrivalTracker(grid.shape)

    def snapshot(sim, step: int) -> None:
        snapshot_steps.append(step)
        counts.append(np.array(sim.density, dtype=np.int32, order="C"))
        smoothed.append(sim.get_normalized_density(True))
        positions.append(np.array(sim.contamination_position, order="C"))

    stepping = 0.0
    with native_output(quiet) as captured:
        try:
            sim = new_simulator(grid.codes, scenario)
        except RuntimeError as error:
            raise ScenarioError(str(error)) from None
        tracker.mark(sim, 0)
        snapshot(sim, 0)
        for done in range(1, steps + 1):
            start = time.perf_counter()
            sim.step()
            stepping += time.perf_counter() - start
            tracker.mark(sim, done)
            if done % every == 0 or done == steps:
                snapshot(sim, done)
            if progress is not None:
                progress(done, steps)
        u = np.array(sim.u).T.copy()
        v = np.array(sim.v).T.copy()
        wind = np.array(sim.wind_speed)
        source_points = np.array(sim.source_points)

    most = max(p.shape[1] for p in positions)
    particle_rows = np.full((len(positions), most), np.nan)
    particle_cols = np.full((len(positions), most), np.nan)
    for k, p in enumerate(positions):
        particle_rows[k, : p.shape[1]] = p[0]
        particle_cols[k, : p.shape[1]] = p[1]

    coords = grid_coordinates(grid)
    coords["step"] = variable("step", np.array(snapshot_steps, dtype=np.int32))
    coords["time"] = variable("time", np.array(snapshot_steps, dtype=np.float64) * scenario.dt)
    coords["source"] = variable("source", np.arange(source_points.shape[1], dtype=np.int32))
    coords["component"] = variable("component", np.array(["row", "col"]))
    arrival = np.where(tracker.first == tracker.UNREACHED, np.nan, tracker.first)
    data = {
        "cell_code": variable("cell_code", grid.codes),
        "particle_count": variable("particle_count", np.stack(counts)),
        "density": variable("density", np.stack(smoothed)),
        "particle_row": variable("particle_row", particle_rows),
        "particle_col": variable("particle_col", particle_cols),
        "particles": variable(
            "particles", np.array([p.shape[1] for p in positions], dtype=np.int32)
        ),
        "arrival_step": variable("arrival_step", arrival.reshape(rows, cols)),
        "current_col": variable("current_col", u),
        "current_row": variable("current_row", v),
        "wind": variable("wind", wind),
        "source_row": variable("source_row", source_points[0].astype(np.int32)),
        "source_col": variable("source_col", source_points[1].astype(np.int32)),
    }
    coords.update(particle_geo(grid, particle_rows, particle_cols))
    text = captured[0] if captured else ""
    messages = count_messages(text)
    attrs = scenario_attrs(grid, scenario, title=f"{grid.name}: kelvane spill scenario")
    attrs.update(
        {
            "steps": steps,
            "every": every,
            "steps_per_second": steps / stepping if stepping > 0 else 0.0,
            "simulator_messages": ", ".join(f"{n} {k}" for k, n in messages.items() if n) or "none",
        }
    )
    return xr.Dataset(data, coords=coords, attrs=attrs)
