"""Monte-Carlo ensembles of a spill scenario, reduced member by member to probability maps.

Members are planned from one master seed (``plan``), simulated one by one on the run's drift
source (``member``) by a backend (``local`` threads, or ``ray`` tasks; ``backends``) in any
order, and reduced strictly in member order (``reduction``); every member's result depends on
its plan alone, so the arrays are bit-identical for any worker count and either backend.
"""

from __future__ import annotations

import functools
import os
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from kelvane_lab.scenarios.ensemble.backends import get_backend
from kelvane_lab.scenarios.ensemble.member import MemberResult, simulate_member
from kelvane_lab.scenarios.ensemble.plan import plan_drawing, plan_members
from kelvane_lab.scenarios.ensemble.reduction import Reduction
from kelvane_lab.scenarios.settings.declarations import (
    apply_settings,
    check_all,
    current_names,
    given_settings,
    refuse_inapplicable,
    takes_settings,
)
from kelvane_lab.scenarios.settings.forcing import ForcingOptions
from kelvane_lab.scenarios.settings.limits import (
    check_ensemble_memory,
    check_ensemble_steps,
    particles_at_most,
)
from kelvane_lab.scenarios.settings.oil import OilOptions
from kelvane_lab.scenarios.settings.options import ENSEMBLE_SETTINGS, EnsembleOptions, Variation
from kelvane_lab.scenarios.settings.scenario import Scenario, check_scenario, load_scenario_map
from kelvane_lab.scenarios.simulator import native_output

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["ensemble", "plan_members"]


@takes_settings(ENSEMBLE_SETTINGS)
def ensemble(
    map,
    scenario: Scenario | None = None,
    variation: Variation | None = None,
    *,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
    **settings: Any,
) -> xr.Dataset:
    """Runs ``members`` variations of a spill scenario and reduces them to probability maps.

    ``scenario`` is the base ``Scenario`` and ``variation`` what varies between members
    (``Variation``; defaults: every setting at its default); the keyword settings below change
    them. Every member gets its own simulator seed from the master ``seed`` and, when the ranges
    are given, its own ``kw``, ``kc``, ``gamma`` and ``flow`` drawn uniformly in
    ``(low, high)``; ``jitter`` moves the sources by up to that many cells. On forcing
    (``currents``, ``winds``) members draw ``windage``, ``current_factor`` and ``diffusivity``
    given as ``(low, high)`` ranges, and member k drifts on forecast member k mod M of a
    forcing file carrying M (unless ``forcing_member`` pins one). ``backend`` is
    ``"local"`` (a thread pool of ``workers`` threads, default every core) or ``"ray"`` (tasks of
    ``chunk_size`` members on the Ray cluster at ``address``, or on a local Ray of ``workers``
    CPUs started for the call). ``progress(done, members)`` is called after each member is
    reduced.

    The Dataset holds per cell ``probability_end`` and ``probability_any`` (share of members
    with contamination in the cell after the last step / at any step), ``arrival_median`` and
    ``arrival_low`` (median and ``arrival_percentile`` percentile of the first-arrival step over
    the members that reached the cell), ``members_reached``, and per coastal water cell
    ``coast_probability``, plus each member's drawn parameters. A backward ensemble on forcing
    (``backward``) adds ``origin_probability``, the share of every member's particles in each
    cell at the run's earliest time, and ``origin_outside_map``, the share that left the map.
    """
    settings = current_names(settings)
    passed = [given for given in (scenario, variation) if given is not None]
    given = given_settings(settings, *passed, groups=ENSEMBLE_SETTINGS)
    base = (scenario or Scenario()).replace(seed=0, reset_seed=-1)
    options, base, variation, forcing, oil = apply_settings(
        "ensemble",
        settings,
        EnsembleOptions(),
        base,
        variation or Variation(),
        ForcingOptions(),
        OilOptions(),
    )
    check_all(options)
    check_all(forcing)
    check_all(oil)
    refuse_inapplicable(
        forcing.kind, given, sources_given=base.sources is not None or bool(forcing.release)
    )
    oil.refuse_incomplete(given)
    runner = get_backend(
        options.backend,
        workers=options.workers,
        address=options.address,
        chunk_size=options.chunk_size,
    )
    grid = load_scenario_map(map)
    # What the members drift on, and the forcing's and the oil's modules with it.
    from kelvane_lab.scenarios.drift import drift_source

    drift = drift_source(grid, base, options.steps, forcing, oil, shared=True)
    check_scenario(base, grid)
    check_ensemble_steps(options.members, drift.steps)
    if forcing.forced:
        emission = drift.emission(base)
    else:
        emission = (variation.flow or (base.flow, base.flow))[1]
    workers = options.workers or os.cpu_count() or 1
    particles = particles_at_most(base, drift.steps, emission) + drift.released_particles
    check_ensemble_memory(min(workers, options.members), particles)
    plans = plan_drawing(grid, base, variation, options.members, options.seed, forcing.ranges())
    for plan in plans:
        check_scenario(plan.scenario, grid)
    # What each member drifts on: on forcing, its drawn physical settings and forecast members.
    plans = [plan.on(drift) for plan in plans]

    reduction = Reduction(grid.shape, options.members)
    spill = getattr(drift, "spill", None)
    if spill is not None:
        # A coastal cell counts as oiled at the threshold's mass per its area.
        reduction.coast_threshold = (spill.threshold * spill.cell_area).ravel()

    def reduce(result: MemberResult) -> None:
        reduction.add(result)
        if progress is not None:
            progress(reduction.done, options.members)

    runner.map(
        simulate_member,
        plans,
        reduce,
        shared=(grid.codes, drift),
        context=functools.partial(native_output, quiet),
    )
    scenarios = [plan.scenario for plan in plans]
    # The ensemble's Dataset (xarray), imported once the members are reduced.
    from kelvane_lab.scenarios.outputs.ensemble_dataset import ensemble_dataset

    ds = ensemble_dataset(
        grid,
        base,
        variation,
        scenarios,
        reduction,
        options.seed,
        drift.steps,
        options.arrival_percentile,
        times=drift.member_times(),
        first_release=drift.first_release_step,
    )
    return drift.finish_ensemble(ds, [plan.drift for plan in plans])
