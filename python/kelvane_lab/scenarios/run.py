"""One spill scenario run step by step, its snapshots gathered into a CF-conventions Dataset."""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import Any

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.budget import check_run_memory, particles_at_most
from kelvane_lab.scenarios.cf import variable
from kelvane_lab.scenarios.options import RUN_SETTINGS, ForcingOptions, RunOptions
from kelvane_lab.scenarios.record import RunRecord
from kelvane_lab.scenarios.scenario import (
    Scenario,
    ScenarioError,
    check_scenario,
    load_scenario_map,
)
from kelvane_lab.scenarios.settings import apply_settings, check_all, takes_settings
from kelvane_lab.scenarios.simulation import (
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
    """Runs one spill scenario and returns its snapshots as a CF-1.8 and ACDD-1.3 Dataset.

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
    forcing.refuse_ranges()
    if forcing.forced:
        from kelvane_lab.scenarios.forced import run_forced

        return run_forced(map, scenario, options, forcing, progress=progress, quiet=quiet)
    forcing.refuse_unused()
    steps, every = options.steps, options.every
    grid = load_scenario_map(map)
    check_scenario(scenario, grid)
    check_run_memory(grid.shape, steps, every, particles_at_most(scenario, steps, scenario.flow))
    record = RunRecord(grid.shape, steps, every)
    with native_output(quiet) as captured:
        try:
            sim = new_simulator(grid.codes, scenario)
        except RuntimeError as error:
            raise ScenarioError(str(error)) from None

        def observe(done: int) -> None:
            record.observe(
                done,
                sim.contamination_position,
                lambda: sim.density,
                lambda: sim.get_normalized_density(True),
            )

        observe(0)
        for done in range(1, steps + 1):
            start = time.perf_counter()
            sim.step()
            record.stepping += time.perf_counter() - start
            observe(done)
            if progress is not None:
                progress(done, steps)
        fields = {
            "current_col": variable("current_col", np.array(sim.u).T.copy()),
            "current_row": variable("current_row", np.array(sim.v).T.copy()),
            "wind": variable("wind", np.array(sim.wind_speed)),
        }
        source_points = np.array(sim.source_points)
    snapshot_time = variable("time", record.snapshot_steps() * scenario.dt)
    return record.dataset(grid, scenario, snapshot_time, fields, source_points, captured)
