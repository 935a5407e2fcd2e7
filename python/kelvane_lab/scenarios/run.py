"""The run loop: one spill scenario stepped on its drift source, its snapshots gathered into a
CF-conventions Dataset. Runs on the simulator's own fields and on forcing files take the same
loop; the drift source (``kelvane_lab.scenarios.drift``) says what differs."""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import numpy as np

from kelvane_lab.scenarios.settings.declarations import (
    apply_settings,
    check_all,
    current_names,
    given_settings,
    refuse_inapplicable,
    takes_settings,
)
from kelvane_lab.scenarios.settings.forcing import ForcingOptions, seconds
from kelvane_lab.scenarios.settings.limits import check_run_memory, particles_at_most
from kelvane_lab.scenarios.settings.oil import OilOptions
from kelvane_lab.scenarios.settings.options import RUN_SETTINGS, RunOptions
from kelvane_lab.scenarios.settings.scenario import (
    Scenario,
    ScenarioError,
    check_scenario,
    load_scenario_map,
)
from kelvane_lab.scenarios.simulator import native_output

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["run"]

#: The most threads a run weathers its oil on.
WEATHERING_THREADS = 8


@takes_settings(RUN_SETTINGS)
def run(
    map,
    scenario: Scenario | None = None,
    *,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
    **settings: Any,
) -> xr.Dataset:
    """Runs one spill scenario and returns its snapshots as a CF-1.11 and ACDD-1.3 Dataset.

    ``map`` is a map file path or a 2-D array of cell codes (1 water). ``scenario`` is a ready
    ``Scenario`` (default: every setting at its default); the keyword settings below change it.
    ``sources`` is a list of ``(row, col)`` water cells, or None to let the simulator draw
    ``number_of_sources`` of them. A snapshot is taken after the reset (step 0), every ``every``
    steps (on forcing also a length of time, ``"1h"``, a whole number of steps) and after the
    last step. ``progress(done, steps)`` is called after every step. With
    ``quiet`` the simulator's diagnostic lines are counted (attribute ``simulator_messages``)
    instead of printed. With ``currents`` or ``winds`` the particles drift on forcing files in
    real time; a setting that does not apply to the kind of run is refused.
    """
    settings = current_names(settings)
    given = given_settings(
        settings, *(() if scenario is None else (scenario,)), groups=RUN_SETTINGS
    )
    options, scenario, forcing, oil = apply_settings(
        "run", settings, RunOptions(), scenario or Scenario(), ForcingOptions(), OilOptions()
    )
    check_all(options)
    check_all(forcing)
    check_all(oil)
    forcing.refuse_ranges()
    refuse_inapplicable(
        forcing.kind, given, sources_given=scenario.sources is not None or bool(forcing.release)
    )
    oil.refuse_incomplete(given)
    grid = load_scenario_map(map)
    # What the particles drift on, and the forcing's and the oil's modules with it.
    from kelvane_lab.scenarios.drift import drift_source

    drift = drift_source(grid, scenario, options.steps, forcing, oil)
    check_scenario(scenario, grid)
    steps = drift.steps
    every = options.snapshot_steps(seconds(forcing.step) if forcing.forced else None)
    particles = particles_at_most(scenario, steps, drift.emission(scenario))
    particles += drift.released_particles
    check_run_memory(grid.shape, steps, every, particles)
    # The record makes the run's Dataset: xarray is imported once a run has passed its checks.
    from kelvane_lab.scenarios.outputs.record import RunRecord

    record = RunRecord(grid.shape, steps, every)
    with native_output(quiet) as captured:
        try:
            sim = drift.simulator(grid.codes, scenario)
        except (RuntimeError, ValueError) as error:
            raise ScenarioError(str(error)) from None

        # A run weathers its oil on every core; the results are the same on any number.
        spill = drift.new_spill(sim, scenario, threads=min(os.cpu_count() or 1, WEATHERING_THREADS))

        def observe(done: int) -> None:
            if done and spill is not None:
                spill.after_step(done)
            record.observe(done, sim, identity=drift.tracks_particles, spill=spill)
            if done and progress is not None:
                progress(done, steps)

        observe(0)
        record.stepping = drift.drive(sim, observe)
        fields = drift.fields(sim)
        source_points = np.asarray(sim.source_points)
    snapshot_time = drift.snapshot_time(record.snapshot_steps(), scenario)
    ds = record.dataset(grid, scenario, snapshot_time, fields, source_points, captured)
    return drift.finish(ds)
