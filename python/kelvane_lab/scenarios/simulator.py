"""A scenario's simulator at work: building and resetting it, tracking first arrivals, and
keeping its diagnostic lines off the terminal.

Every run and every ensemble member steps one ``kelvane_lab._native.Simulator``: on the
simulator's own seeded fields (``drift="own"``, the history the ``kelvane`` module gives for the
same settings, draw for draw) or on a drift that forcing files set between steps
(``drift="set"``). The drift source (``kelvane_lab.scenarios.drift``) says which, and with which
coefficients.
"""

from __future__ import annotations

import contextlib
import os
import sys
import tempfile
from collections.abc import Iterator, Mapping

import numpy as np

from kelvane_lab import _native
from kelvane_lab.scenarios.settings.scenario import Scenario

__all__ = ["MESSAGE_KINDS", "ArrivalTracker", "count_messages", "native_output", "new_simulator"]

# Texts the simulator prints on standard output while it runs.
MESSAGE_KINDS = {
    "free-cell searches given up": "looked for too long",
    "spawns outside the map": "particle spawned outside map",
}


def new_simulator(
    codes: np.ndarray, scenario: Scenario, coefficients: Mapping[str, object], drift: str
) -> _native.Simulator:
    """A simulator over the map's cell codes with the scenario's sources, cap, fuel and seeds
    and the drift source's ``coefficients`` (``dt``, ``kw``, ``kc``, ``gamma``, ``flow``,
    ``triangular``), reset with the scenario's sources."""
    sim = _native.Simulator(
        codes,
        dt=float(coefficients["dt"]),  # type: ignore[arg-type]
        kw=float(coefficients["kw"]),  # type: ignore[arg-type]
        kc=float(coefficients["kc"]),  # type: ignore[arg-type]
        gamma=float(coefficients["gamma"]),  # type: ignore[arg-type]
        flow=float(coefficients["flow"]),  # type: ignore[arg-type]
        number_of_sources=scenario.source_count(),
        max_contamination_value=scenario.cap,
        source_fuel=scenario.fuel,
        random_seed=scenario.seed,
        triangular=bool(coefficients["triangular"]),
        drift=drift,
    )
    sim.reset(scenario.reset_seed, scenario.source_array())
    return sim


class ArrivalTracker:
    """The first step at which each cell holds a particle, from the particles' positions.

    A particle at position (r, c) lies in cell (trunc(r), trunc(c)); the cells of the particles
    in flight are exactly the cells whose count is positive. Marking is one native call over
    the simulator's particles (``Simulator.mark_arrivals``, no copy of the positions) that
    releases the GIL, so members on several threads spend almost no time holding it.
    """

    UNREACHED = np.iinfo(np.int32).max

    def __init__(self, shape: tuple[int, int]) -> None:
        self.rows, self.cols = shape
        self.first = np.full(self.rows * self.cols, self.UNREACHED, dtype=np.int32)

    def flat_cells(self, positions: np.ndarray) -> np.ndarray:
        """Row-major indices of the cells of the (2, M) positions."""
        cells = np.asarray(positions).astype(np.intp)
        return np.asarray(cells[0] * self.cols + cells[1])

    def mark(self, sim: _native.Simulator, step: int) -> None:
        """Marks the cells of the simulator's particles as reached at ``step`` unless reached
        before."""
        sim.mark_arrivals(self.first, step)

    def arrival_steps(self) -> np.ndarray:
        """The (rows, cols) first step of every cell, NaN where no particle ever was."""
        steps = np.where(self.first == self.UNREACHED, np.nan, self.first)
        return steps.reshape(self.rows, self.cols)

    def reached(self) -> tuple[np.ndarray, np.ndarray]:
        """Flat indices of the cells reached so far and their first steps."""
        cells = np.flatnonzero(self.first != self.UNREACHED).astype(np.int32)
        return cells, self.first[cells]


@contextlib.contextmanager
def native_output(enabled: bool = True) -> Iterator[list[str]]:
    """Sends what native code writes to file descriptor 1 into a temporary file meanwhile.

    Yields a list that holds the captured text once the block ends. It redirects the whole
    process's descriptor 1, so while it is active nothing else should print to standard output
    through it.
    """
    captured: list[str] = []
    if not enabled:
        yield captured
        return
    sys.stdout.flush()
    with tempfile.TemporaryFile(mode="w+b") as sink:
        saved = os.dup(1)
        try:
            os.dup2(sink.fileno(), 1)
            yield captured
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            sink.seek(0)
            captured.append(sink.read().decode(errors="replace"))


def count_messages(text: str) -> dict[str, int]:
    return {kind: text.count(needle) for kind, needle in MESSAGE_KINDS.items()}
