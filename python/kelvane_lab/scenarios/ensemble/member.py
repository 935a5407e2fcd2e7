"""One member of an ensemble simulated: the unit of work of a backend, on either drift source.

A member's result depends on its plan alone (``kelvane_lab.scenarios.ensemble.plan``), so the
reduction's arrays are the same whichever worker ran it.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from kelvane_lab.scenarios.drift import DriftSource
from kelvane_lab.scenarios.ensemble.plan import MemberPlan
from kelvane_lab.scenarios.simulator import ArrivalTracker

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


def simulate_member(codes: np.ndarray, source: DriftSource, plan: MemberPlan) -> MemberResult:
    """Runs one member on its drift, tracking the first step each cell holds a particle."""
    drift = source.member(plan.drift)
    sim = drift.simulator(codes, plan.scenario)
    tracker = ArrivalTracker(codes.shape)
    tracker.mark(sim, 0)
    drift.drive(sim, lambda done: tracker.mark(sim, done))
    positions = sim.positions
    cells, arrival = tracker.reached()
    return MemberResult(
        index=plan.index,
        end_cells=np.unique(tracker.flat_cells(positions)).astype(np.int32),
        arrival_cells=cells,
        arrival_steps=arrival,
        particles=int(np.shape(positions)[1]),
        wind=drift.wind(sim),
        sources=np.array(sim.source_points, dtype=np.int32),
    )
