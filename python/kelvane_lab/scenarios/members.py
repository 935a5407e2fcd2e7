"""The members of an ensemble: planning each from the master seed, and simulating one.

Every member's randomness comes from one master seed: ``numpy.random.SeedSequence(seed)`` is
spawned into one child per member, and the member draws from its child, in this order, its
simulator seed, then the wind coefficient, the current coefficient, the dispersion and the
flow (each only when the variation gives it a range), then on forcing the windage, the current
factor and the diffusivity (each only when given a range) and last the jitter of each source
cell.
The simulator's seed draws the member's wind and current field at reset. A member's result
depends on its plan alone.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

import numpy as np

from kelvane_lab.scenarios.options import RANGE_NAMES, EnsembleOptions, Variation
from kelvane_lab.scenarios.scenario import Scenario, ScenarioError, ScenarioMap
from kelvane_lab.scenarios.settings import check_all
from kelvane_lab.scenarios.simulation import ArrivalTracker, new_simulator

__all__ = [
    "MemberResult",
    "member_result",
    "plan_drawing",
    "plan_members",
    "simulate_member",
    "simulate_planned",
]

SEED_LIMIT = 2**31 - 1
JITTER_TRIES = 100


@dataclass(frozen=True)
class MemberResult:
    """What a member hands to the reduction: the cells it reached and when, and its draws."""

    index: int
    end_cells: np.ndarray  # flat indices of the cells holding particles after the last step
    arrival_cells: np.ndarray  # flat indices of every cell that ever held a particle
    arrival_steps: np.ndarray  # the step at which each of those cells first held one
    particles: int
    wind: np.ndarray
    sources: np.ndarray


def plan_members(
    grid: ScenarioMap, base: Scenario, variation: Variation, members: int, seed: int
) -> list[Scenario]:
    """The scenario of each member, drawn from the master ``seed``."""
    return [scenario for scenario, _ in plan_drawing(grid, base, variation, members, seed, {})]


def plan_drawing(
    grid: ScenarioMap,
    base: Scenario,
    variation: Variation,
    members: int,
    seed: int,
    ranges: Mapping[str, tuple[float, float]],
) -> list[tuple[Scenario, dict[str, float]]]:
    """The scenario of each member and its values of ``ranges`` (the physical settings of a run
    on forcing given as ranges, by name, in the order given), drawn from the master ``seed``:
    each drawn uniformly after the variation's ranges and before the jitter."""
    check_all(EnsembleOptions(members=members, seed=seed))
    variation.check()
    if variation.jitter and base.sources is None:
        raise ScenarioError.naming("{jitter} needs source cells given with {sources}")
    water = grid.water()
    rows, cols = grid.shape
    plans = []
    for child in np.random.SeedSequence(seed).spawn(members):
        rng = np.random.default_rng(child)
        changes: dict[str, object] = {"seed": int(rng.integers(0, SEED_LIMIT)), "reset_seed": -1}
        for name in RANGE_NAMES:
            bounds = getattr(variation, name)
            if bounds is not None:
                changes[name] = float(rng.uniform(bounds[0], bounds[1]))
        drawn = {name: float(rng.uniform(low, high)) for name, (low, high) in ranges.items()}
        if variation.jitter and base.sources:
            changes["sources"] = tuple(
                _jittered(rng, cell, variation.jitter, water, rows, cols) for cell in base.sources
            )
        plans.append((base.replace(**changes), drawn))
    return plans


def _jittered(
    rng: np.random.Generator,
    cell: tuple[int, int],
    jitter: int,
    water: np.ndarray,
    rows: int,
    cols: int,
) -> tuple[int, int]:
    for _ in range(JITTER_TRIES):
        dr, dc = rng.integers(-jitter, jitter + 1, size=2)
        r, c = cell[0] + int(dr), cell[1] + int(dc)
        if 0 <= r < rows and 0 <= c < cols and water[r, c]:
            return r, c
    return cell


def simulate_member(codes: np.ndarray, scenario: Scenario, steps: int, index: int) -> MemberResult:
    """Runs one member for ``steps`` steps, tracking the first step each cell holds a particle."""
    sim = new_simulator(codes, scenario)
    tracker = ArrivalTracker(codes.shape)
    tracker.mark(sim.contamination_position, 0)
    for done in range(1, steps + 1):
        sim.step()
        tracker.mark(sim.contamination_position, done)
    return member_result(
        index, tracker, sim.contamination_position, sim.wind_speed, sim.source_points
    )


def member_result(
    index: int,
    tracker: ArrivalTracker,
    positions: np.ndarray,
    wind: np.ndarray,
    sources: np.ndarray,
) -> MemberResult:
    """What member ``index`` hands to the reduction, from its tracker and its last state."""
    cells, arrival = tracker.reached()
    return MemberResult(
        index=index,
        end_cells=np.unique(tracker.flat_cells(positions)).astype(np.int32),
        arrival_cells=cells,
        arrival_steps=arrival,
        particles=int(np.shape(positions)[1]),
        wind=np.array(wind, dtype=np.float64),
        sources=np.array(sources, dtype=np.int32),
    )


def simulate_planned(codes: np.ndarray, steps: int, planned: tuple[int, Scenario]) -> MemberResult:
    """``simulate_member`` for an ``(index, scenario)`` pair: the unit of work of a backend."""
    index, scenario = planned
    return simulate_member(codes, scenario, steps, index)
