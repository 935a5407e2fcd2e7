"""A spill scenario: the map, the simulator's parameters and the source cells, checked up front.

``Scenario`` holds every constructor and reset argument of the simulator under the names the
command line uses (``dt``, ``kw``, ``kc``, ``gamma``, ``flow``, ``cap``, ``fuel``, ``seed``,
``reset_seed``, ``triangular``, ``sources``/``number_of_sources``). ``load_scenario_map`` reads
the map once; ``check_scenario`` refuses what the simulator would refuse later (a source on land
or off the map, non-finite parameters) with one-line ``ScenarioError`` messages, so a long run
never starts on bad input.
"""

from __future__ import annotations

import contextlib
import dataclasses
import math
import os
import sys
import tempfile
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from pathlib import Path

import kelvane
import numpy as np

from kelvane_lab import _native
from kelvane_lab.maps import load_map

__all__ = [
    "MESSAGE_KINDS",
    "ArrivalTracker",
    "Scenario",
    "ScenarioError",
    "ScenarioMap",
    "check_scenario",
    "load_scenario_map",
    "native_output",
    "new_simulator",
    "parse_cell",
]

# Texts the simulator prints on standard output while it runs.
MESSAGE_KINDS = {
    "free-cell searches given up": "looked for too long",
    "spawns outside the map": "particle spawned outside map",
}


class ScenarioError(ValueError):
    """Bad input to a scenario or an ensemble; the message is one line naming the problem."""


@dataclass(frozen=True)
class Scenario:
    """The simulator's constructor and reset arguments for one spill.

    ``sources`` lists the source cells as ``(row, col)`` pairs; when it is None the simulator
    draws ``number_of_sources`` water cells at random at reset. ``seed`` seeds the simulator
    (``_random_seed``, -1 for a seed from the system's random device); ``reset_seed`` is the
    reset's ``_seed`` (-1: the engine just continues).
    """

    dt: float = 1.0
    kw: float = 0.5
    kc: float = 1.0
    gamma: float = 1.0
    flow: float = 4.0
    sources: tuple[tuple[int, int], ...] | None = None
    number_of_sources: int = 3
    cap: int = 5
    fuel: int = 3000
    seed: int = 2024
    reset_seed: int = -1
    triangular: bool = False

    def source_count(self) -> int:
        return self.number_of_sources if self.sources is None else len(self.sources)

    def source_array(self) -> np.ndarray:
        """The reset's ``_source_points_pos``: (2, N) int32, or (0, 0) to draw them."""
        if self.sources is None:
            return np.zeros((0, 0), dtype=np.int32)
        if not self.sources:
            return np.zeros((2, 0), dtype=np.int32)
        return np.array(self.sources, dtype=np.int32).T.copy()

    def replace(self, **changes) -> Scenario:
        return dataclasses.replace(self, **changes)

    def attributes(self) -> dict[str, object]:
        """The parameters as NetCDF attributes (numbers, strings)."""
        attrs: dict[str, object] = {
            "dt": self.dt,
            "kw": self.kw,
            "kc": self.kc,
            "gamma": self.gamma,
            "flow": self.flow,
            "number_of_sources": self.source_count(),
            "max_contamination_value": self.cap,
            "source_fuel": self.fuel,
            "random_seed": self.seed,
            "reset_seed": self.reset_seed,
            "triangular": int(self.triangular),
            "sources": "random" if self.sources is None else format_cells(self.sources),
        }
        return attrs


@dataclass(frozen=True)
class ScenarioMap:
    """A map read for a scenario: its cell codes, where it came from and its georeference."""

    codes: np.ndarray
    name: str
    path: Path | None = None
    georef: object | None = None

    @property
    def shape(self) -> tuple[int, int]:
        return self.codes.shape

    def water(self) -> np.ndarray:
        return self.codes == 1


def format_cells(cells: Sequence[tuple[int, int]]) -> str:
    return " ".join(f"{r},{c}" for r, c in cells)


def parse_cell(text: str) -> tuple[int, int]:
    """``"12,34"`` -> ``(12, 34)``; raises ScenarioError on anything else."""
    parts = text.replace(" ", "").strip("()").split(",")
    try:
        if len(parts) != 2:
            raise ValueError
        return int(parts[0]), int(parts[1])
    except ValueError:
        raise ScenarioError(f"a source must be ROW,COL, got {text!r}") from None


def load_scenario_map(source) -> ScenarioMap:
    """Reads a map: a path (str or PathLike) or a 2-D array of cell codes.

    A missing or unreadable file raises ScenarioError. A georeference file beside the map
    (``name.georef.json``) is read too; a malformed one raises ScenarioError.
    """
    if isinstance(source, ScenarioMap):
        return source
    if isinstance(source, str | os.PathLike):
        path = Path(source)
        if not path.is_file():
            raise ScenarioError(f"map file not found: {str(path)!r}")
        try:
            codes = load_map(path)
        except (RuntimeError, IndexError, OSError, ValueError) as error:
            raise ScenarioError(f"cannot read map {str(path)!r}: {error}") from None
        if codes.size == 0:
            raise ScenarioError(f"map {str(path)!r} holds no cells")
        try:
            georef = _load_georef(path, codes.shape)
        except ValueError as error:
            raise ScenarioError(str(error).splitlines()[0]) from None
        name = path.stem.replace("_", " ").replace("-", " ").title()
        return ScenarioMap(codes=codes, name=name, path=path, georef=georef)
    try:
        codes = load_map(source)
    except (TypeError, ValueError) as error:
        raise ScenarioError(str(error)) from None
    if codes.size == 0:
        raise ScenarioError("the map holds no cells")
    return ScenarioMap(codes=codes, name="Map")


def _load_georef(path: Path, shape: tuple[int, int]):
    from kelvane_lab.maps.georef import load_georef

    return load_georef(path, shape)


def check_scenario(scenario: Scenario, grid: ScenarioMap) -> None:
    """Raises ScenarioError for what the simulator would refuse, or could not run well."""
    for name in ("dt", "kw", "kc", "gamma", "flow"):
        value = getattr(scenario, name)
        if not math.isfinite(value):
            raise ScenarioError(f"--{name} must be a finite number, got {value}")
    if scenario.cap < 1:
        raise ScenarioError(f"--cap must be at least 1, got {scenario.cap}")
    if scenario.fuel < 0:
        raise ScenarioError(f"--fuel must not be negative, got {scenario.fuel}")
    for name in ("seed", "reset_seed"):
        value = getattr(scenario, name)
        if not -1 <= value <= np.iinfo(np.int32).max:
            raise ScenarioError(
                f"--{name.replace('_', '-')} must be -1 or a 32-bit seed, got {value}"
            )
    rows, cols = grid.shape
    water = grid.water()
    if scenario.sources is None:
        if scenario.number_of_sources < 0:
            raise ScenarioError(
                f"the number of sources must not be negative, got {scenario.number_of_sources}"
            )
        if scenario.number_of_sources and not water.any():
            raise ScenarioError("the map has no water cell to place a source on")
        return
    for r, c in scenario.sources:
        if not (0 <= r < rows and 0 <= c < cols):
            raise ScenarioError(f"source {r},{c} is off the map ({rows} x {cols} cells)")
        if not water[r, c]:
            raise ScenarioError(f"source {r},{c} is on land (cell code {grid.codes[r, c]})")


def new_simulator(codes: np.ndarray, scenario: Scenario) -> kelvane.kelvane:
    """A simulator over the map's cell codes, reset with the scenario's sources."""
    sim = kelvane.kelvane(
        codes,
        _dt=scenario.dt,
        _kw=scenario.kw,
        _kc=scenario.kc,
        _gamma=scenario.gamma,
        _flow=scenario.flow,
        _number_of_sources=scenario.source_count(),
        _max_contamination_value=scenario.cap,
        _source_fuel=scenario.fuel,
        _random_seed=scenario.seed,
        _triangular=scenario.triangular,
    )
    sim.reset(scenario.reset_seed, scenario.source_array())
    return sim


class ArrivalTracker:
    """The first step at which each cell holds a particle, from the particles' positions.

    A particle at position (r, c) lies in cell (trunc(r), trunc(c)); the cells of the particles
    in flight are exactly the cells whose count is positive. Marking is one native call over
    the particles (``kelvane_lab._native.mark_arrivals``) that releases the GIL, so members on
    several threads spend almost no time holding it.
    """

    UNREACHED = np.iinfo(np.int32).max

    def __init__(self, shape: tuple[int, int]) -> None:
        self.rows, self.cols = shape
        self.first = np.full(self.rows * self.cols, self.UNREACHED, dtype=np.int32)

    def flat_cells(self, sim) -> np.ndarray:
        cells = sim.contamination_position.astype(np.intp)
        return cells[0] * self.cols + cells[1]

    def mark(self, sim, step: int) -> None:
        _native.mark_arrivals(sim.contamination_position, self.first, self.rows, self.cols, step)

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
