"""Monte-Carlo ensembles of a spill scenario, reduced member by member to probability maps.

Members are planned from one master seed (``kelvane_lab.scenarios.members``), simulated by a
backend (``local`` threads, or ``ray`` tasks) in any order, and reduced strictly in member order
(``kelvane_lab.scenarios.reduction``); every member's result depends on its plan alone, so the
arrays are bit-identical for any worker count and either backend.
"""

from __future__ import annotations

import functools
import os
from collections.abc import Callable
from typing import Any

import xarray as xr

from kelvane_lab.scenarios.backends import get_backend
from kelvane_lab.scenarios.budget import (
    check_ensemble_memory,
    check_ensemble_steps,
    particles_at_most,
)
from kelvane_lab.scenarios.ensemble_dataset import ensemble_dataset
from kelvane_lab.scenarios.members import MemberResult, plan_drawing, simulate_planned
from kelvane_lab.scenarios.options import (
    ENSEMBLE_SETTINGS,
    RANGE_NAMES,
    EnsembleOptions,
    ForcingOptions,
    Variation,
)
from kelvane_lab.scenarios.reduction import Reduction
from kelvane_lab.scenarios.scenario import (
    Scenario,
    ScenarioError,
    check_scenario,
    load_scenario_map,
)
from kelvane_lab.scenarios.settings import apply_settings, check_all, takes_settings
from kelvane_lab.scenarios.simulation import native_output

__all__ = ["ensemble"]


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
    ``coast_probability``, plus each member's drawn parameters.
    """
    base = (scenario or Scenario()).replace(seed=0, reset_seed=-1)
    options, base, variation, forcing = apply_settings(
        "ensemble", settings, EnsembleOptions(), base, variation or Variation(), ForcingOptions()
    )
    check_all(options)
    check_all(forcing)
    if not forcing.forced:
        forcing.refuse_unused()
    runner = get_backend(
        options.backend,
        workers=options.workers,
        address=options.address,
        chunk_size=options.chunk_size,
    )
    grid = load_scenario_map(map)
    setup = None
    function: Callable[..., MemberResult] = simulate_planned
    shared: tuple[object, ...] = (grid.codes, options.steps)
    steps = options.steps
    if forcing.forced:
        from kelvane_lab.scenarios.forced import prepare, refuse_steps, simulate_forced_member

        refuse_steps(options.steps, EnsembleOptions().steps)
        for name in RANGE_NAMES:
            if getattr(variation, name) is not None:
                raise ScenarioError.naming(
                    f"{{{name}_range}} does not apply to runs on {{currents}} or {{winds}}"
                )
        setup = prepare(grid, base, forcing, shared=True)
        function, shared, steps = simulate_forced_member, (grid.codes, setup), setup.steps
    check_scenario(base, grid)
    check_ensemble_steps(options.members, steps)
    flow = setup.flow if setup is not None else (variation.flow or (base.flow, base.flow))[1]
    workers = options.workers or os.cpu_count() or 1
    check_ensemble_memory(min(workers, options.members), particles_at_most(base, steps, flow))
    drawing = plan_drawing(grid, base, variation, options.members, options.seed, forcing.ranges())
    plans = [scenario for scenario, _ in drawing]
    for plan in plans:
        check_scenario(plan, grid)
    items: list[tuple[object, ...]] = list(enumerate(plans))
    drifts = []
    if setup is not None:
        # What each member drifts on: its drawn physical settings, its forecast members.
        drifts = [setup.member_forcing(k, drawn) for k, (_, drawn) in enumerate(drawing)]
        items = [(k, plans[k], drift) for k, drift in enumerate(drifts)]

    reduction = Reduction(grid.shape, options.members)

    def reduce(result: MemberResult) -> None:
        reduction.add(result)
        if progress is not None:
            progress(reduction.done, options.members)

    runner.map(
        function,
        items,
        reduce,
        shared=shared,
        context=functools.partial(native_output, quiet),
    )
    ds = ensemble_dataset(
        grid,
        base,
        variation,
        plans,
        reduction,
        options.seed,
        steps,
        options.arrival_percentile,
        times=None if setup is None else setup.times(),
    )
    if setup is not None:
        ds = ds.assign(setup.member_variables(drifts))
        ds.attrs.update(setup.ensemble_attributes())
    return ds
