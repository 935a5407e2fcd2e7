"""One member of an ensemble simulated: the unit of work of a backend, on either drift source.

A member's result depends on its plan alone (``kelvane_lab.scenarios.ensemble.plan``), so the
reduction's arrays are the same whichever worker ran it.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.oil.spill import BUDGET
from kelvane_lab.scenarios.ensemble.plan import MemberPlan
from kelvane_lab.scenarios.simulator import ArrivalTracker

if TYPE_CHECKING:
    from kelvane_lab.scenarios.drift import DriftSource

__all__ = ["MemberResult", "simulate_member"]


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
    # An oil spill: the most oil each cell held stranded at any step (kg, flat), and the
    # budget at the end (kg, by the parts of kelvane_lab.oil.spill.BUDGET).
    coast_oil: np.ndarray | None = None
    budget: np.ndarray | None = None
    # A backward run: the particles in each cell after the last step (flat), its possible
    # origins at the run's earliest time, and the particles it released in all.
    origin_counts: np.ndarray | None = None
    released: int = 0


def simulate_member(codes: np.ndarray, source: DriftSource, plan: MemberPlan) -> MemberResult:
    """Runs one member on its drift, tracking the first step each cell holds a particle."""
    drift = source.member(plan.drift)
    sim = drift.simulator(codes, plan.scenario)
    tracker = ArrivalTracker(codes.shape)
    tracker.mark(sim, 0)
    spill = drift.new_spill(sim, plan.scenario)
    if spill is None:
        drift.drive(sim, lambda done: tracker.mark(sim, done))
    else:

        def observe(done: int) -> None:
            spill.after_step(done)
            tracker.mark(sim, done)

        drift.drive(sim, observe)
    positions = sim.positions
    cells, arrival = tracker.reached()
    oil: dict[str, np.ndarray] = {}
    if spill is not None:
        state = spill.snapshot()
        oil["coast_oil"] = spill.peak_stranded.ravel().copy()
        oil["budget"] = np.array([state.budget[part] for part in BUDGET], dtype=np.float64)
    if drift.backward:
        flat = tracker.flat_cells(positions)
        oil["origin_counts"] = np.bincount(flat, minlength=codes.size).astype(np.int64)
    return MemberResult(
        index=plan.index,
        end_cells=np.unique(tracker.flat_cells(positions)).astype(np.int32),
        arrival_cells=cells,
        arrival_steps=arrival,
        particles=int(np.shape(positions)[1]),
        wind=drift.wind(sim),
        sources=np.array(sim.source_points, dtype=np.int32),
        released=int(sim.released),
        **oil,
    )
