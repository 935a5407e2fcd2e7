"""An ensemble's members reduced, strictly in member order, to per-cell counts and arrival
steps.

The reduction streams: it keeps per-cell counts and, for the arrival percentiles, the
(cell, step) pairs of cells the members reached, never a member's history, so the arrays are
bit-identical for any worker count and either backend.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from kelvane_lab.maps.coast import coastal_cells
from kelvane_lab.scenarios.ensemble.member import MemberResult

__all__ = ["Reduction", "coastal_cells"]


class Reduction:
    """Per-cell counts and arrival pairs, added strictly in member order."""

    def __init__(self, shape: tuple[int, int], members: int) -> None:
        self.shape = shape
        self.members = members
        size = shape[0] * shape[1]
        self.end = np.zeros(size, dtype=np.int32)
        self.any = np.zeros(size, dtype=np.int32)
        self.cells: list[np.ndarray] = []
        self.steps: list[np.ndarray] = []
        self.particles = np.zeros(members, dtype=np.int32)
        self.winds = np.zeros((members, 2), dtype=np.float64)
        self.sources: list[np.ndarray] = []
        # An oil spill's: the sum over members of each cell's most stranded oil (kg), the
        # members whose cell held at least ``coast_threshold`` kg, and each member's budget.
        self.coast_oil: np.ndarray | None = None
        self.coast_exceeded: np.ndarray | None = None
        self.coast_threshold: np.ndarray | None = None
        self.budgets: list[np.ndarray] = []
        # A backward ensemble's: the particles of every member in each cell after the last
        # step (its possible origins), and the particles the members released in all.
        self.origin: np.ndarray | None = None
        self.released = 0
        self.done = 0

    def add(self, result: MemberResult) -> None:
        if result.index != self.done:
            raise RuntimeError(f"member {result.index} reduced out of order (expected {self.done})")
        self.end[result.end_cells] += 1
        self.any[result.arrival_cells] += 1
        self.cells.append(result.arrival_cells)
        self.steps.append(result.arrival_steps)
        self.particles[self.done] = result.particles
        self.winds[self.done] = result.wind
        self.sources.append(result.sources)
        if result.coast_oil is not None and result.budget is not None:
            if self.coast_oil is None:
                self.coast_oil = np.zeros(result.coast_oil.size, dtype=np.float64)
                self.coast_exceeded = np.zeros(result.coast_oil.size, dtype=np.int32)
            assert self.coast_exceeded is not None
            self.coast_oil += result.coast_oil
            if self.coast_threshold is not None:
                self.coast_exceeded += (result.coast_oil >= self.coast_threshold) & (
                    result.coast_oil > 0
                )
            self.budgets.append(result.budget)
        if result.origin_counts is not None:
            if self.origin is None:
                self.origin = np.zeros(result.origin_counts.size, dtype=np.int64)
            self.origin += result.origin_counts
        self.released += result.released
        self.done += 1

    def arrival_quantiles(self, fractions: Sequence[float]) -> list[np.ndarray]:
        """Per cell, the given quantiles (linear interpolation) of the arrival steps over the
        members that reached it; NaN where none did."""
        size = self.shape[0] * self.shape[1]
        cells = np.concatenate(self.cells) if self.cells else np.zeros(0, np.int32)
        steps = np.concatenate(self.steps) if self.steps else np.zeros(0, np.int32)
        order = np.lexsort((steps, cells))
        cells = cells[order]
        steps = steps[order].astype(np.float64)
        starts = np.flatnonzero(np.r_[True, cells[1:] != cells[:-1]]) if cells.size else cells
        counts = np.diff(np.r_[starts, cells.size])
        out = []
        for fraction in fractions:
            grid = np.full(size, np.nan)
            if cells.size:
                position = fraction * (counts - 1)
                low = np.floor(position).astype(np.intp)
                high = np.ceil(position).astype(np.intp)
                weight = position - low
                below = steps[starts + low]
                above = steps[starts + high]
                grid[cells[starts]] = below + (above - below) * weight
            out.append(grid.reshape(self.shape))
        return out
