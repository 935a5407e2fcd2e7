"""The members of an ensemble, each planned from the master seed.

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

import dataclasses
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.scenarios.settings.declarations import check_all
from kelvane_lab.scenarios.settings.options import RANGE_NAMES, EnsembleOptions, Variation
from kelvane_lab.scenarios.settings.scenario import Scenario, ScenarioError, ScenarioMap

if TYPE_CHECKING:
    from kelvane_lab.scenarios.drift import DriftSource, MemberForcing

__all__ = ["MemberPlan", "plan_drawing", "plan_members"]

SEED_LIMIT = 2**31 - 1
JITTER_TRIES = 100


@dataclass(frozen=True)
class MemberPlan:
    """One member of an ensemble: the unit of work of a backend.

    ``scenario`` holds its simulator seed and what the variation drew; ``drawn`` the physical
    settings of a run on forcing it drew from their ranges, by name; ``drift`` what it drifts
    on, on forcing (its physical settings and forecast members; None on the own fields).
    """

    index: int
    scenario: Scenario
    drawn: Mapping[str, float] = field(default_factory=dict)
    drift: MemberForcing | None = None

    def on(self, source: DriftSource) -> MemberPlan:
        """The plan with what the member drifts on under ``source``."""
        return dataclasses.replace(self, drift=source.member_forcing(self.index, self.drawn))


def plan_members(
    grid: ScenarioMap, base: Scenario, variation: Variation, members: int, seed: int
) -> list[Scenario]:
    """The scenario of each member, drawn from the master ``seed``."""
    return [plan.scenario for plan in plan_drawing(grid, base, variation, members, seed, {})]


def plan_drawing(
    grid: ScenarioMap,
    base: Scenario,
    variation: Variation,
    members: int,
    seed: int,
    ranges: Mapping[str, tuple[float, float]],
) -> list[MemberPlan]:
    """The plan of each member: its scenario and its values of ``ranges`` (the physical
    settings of a run on forcing given as ranges, by name, in the order given), drawn from the
    master ``seed``: each drawn uniformly after the variation's ranges and before the jitter."""
    check_all(EnsembleOptions(members=members, seed=seed))
    variation.check()
    if variation.jitter and base.sources is None:
        raise ScenarioError.naming("{jitter} needs source cells given with {sources}")
    water = grid.water()
    rows, cols = grid.shape
    plans = []
    for index, child in enumerate(np.random.SeedSequence(seed).spawn(members)):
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
        plans.append(MemberPlan(index, base.replace(**changes), drawn))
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
