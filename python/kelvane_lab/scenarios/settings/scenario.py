"""A spill scenario: the map, the simulator's parameters and the source cells, checked up front.

``Scenario`` holds every constructor and reset argument of the simulator under the names the
command line uses (``dt``, ``kw``, ``kc``, ``gamma``, ``flow``, ``cap``, ``fuel``, ``seed``,
``reset_seed``, ``triangular``, ``sources``/``number_of_sources``), each declared once as a
setting. ``load_scenario_map`` reads the map once; ``check_scenario`` refuses what the simulator
would refuse later (a source on land or off the map, non-finite parameters) with one-line
``ScenarioError`` messages, so a long run never starts on bad input.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from kelvane_lab.maps import load_map
from kelvane_lab.maps.georef import Georef
from kelvane_lab.scenarios.settings.declarations import (
    OWN,
    ScenarioError,
    at_least,
    check_all,
    finite,
    not_negative,
    seed32,
    setting,
    whole_number,
)

__all__ = [
    "MAX_SOURCES",
    "Scenario",
    "ScenarioError",
    "ScenarioMap",
    "check_scenario",
    "load_scenario_map",
    "parse_cell",
]


#: The most sources a scenario has, given or drawn.
MAX_SOURCES = 100_000


def parse_cell(text: str) -> tuple[int, int]:
    """``"12,34"`` -> ``(12, 34)``; raises ScenarioError on anything else."""
    parts = text.replace(" ", "").strip("()").split(",")
    try:
        if len(parts) != 2:
            raise ValueError
        return int(parts[0]), int(parts[1])
    except ValueError:
        if _looks_like_lon_lat(parts):
            raise ScenarioError.naming(
                "a source must be ROW,COL (a map cell), got {text!r}; for a place by its "
                "longitude and latitude use {release} LON,LAT",
                text=text,
            ) from None
        raise ScenarioError(f"a source must be ROW,COL, got {text!r}") from None


def _looks_like_lon_lat(parts: list[str]) -> bool:
    """Whether a source's text is two decimal numbers, as a longitude and latitude are."""
    if len(parts) != 2 or not any("." in part for part in parts):
        return False
    try:
        return all(abs(float(part)) <= 180 for part in parts)
    except ValueError:
        return False


@dataclass(frozen=True)
class Scenario:
    """The simulator's constructor and reset arguments for one spill.

    ``sources`` lists the source cells as ``(row, col)`` pairs; when it is None the simulator
    draws ``number_of_sources`` water cells at random at reset. ``seed`` seeds the simulator
    (``_random_seed``, -1 for a seed from the system's random device); ``reset_seed`` is the
    reset's ``_seed`` (-1: the engine just continues).
    """

    dt: float = setting(
        1.0,
        unit="time per step",
        help="Time-step length (_dt).",
        check=finite,
        applies=(OWN,),
        instead="{step}",
    )
    kw: float = setting(
        0.5,
        unit="1",
        help="Wind coefficient (_kw).",
        check=finite,
        applies=(OWN,),
        instead="{windage}",
        group="drift",
    )
    kc: float = setting(
        1.0,
        unit="1",
        help="Current coefficient (_kc).",
        check=finite,
        applies=(OWN,),
        instead="{current_factor}",
        group="drift",
    )
    gamma: float = setting(
        1.0,
        unit="cells",
        help="Random dispersion scale (_gamma).",
        check=finite,
        applies=(OWN,),
        instead="{diffusivity} (m2 s-1)",
        group="drift",
    )
    flow: float = setting(
        4.0,
        unit="particles per step",
        help="Emission per source and step (_flow).",
        check=finite,
        applies=(OWN,),
        instead="{release_rate} (particles per hour)",
        group="release",
    )
    sources: tuple[tuple[int, int], ...] | None = setting(
        None,
        unit="",
        help="Source cells (water), as row and column; without any, {number_of_sources} cells "
        "are drawn at random.",
        flags=("--source", "-s"),
        metavar="ROW,COL",
        cli="repeat",
        parse=parse_cell,
        group="release",
    )
    number_of_sources: int = setting(
        3,
        unit="",
        help="Number of source cells to draw at random when no {sources} are given.",
        check=whole_number(0, MAX_SOURCES, below="must not be negative, got {value}"),
        flags=("--random-sources",),
        group="release",
    )
    cap: int = setting(
        5,
        unit="particles",
        help="Particles per cell at most (_max_contamination_value).",
        check=at_least(1),
    )
    fuel: int = setting(
        3000,
        unit="particles",
        help="Particles the sources emit in total (_source_fuel).",
        check=not_negative,
        group="release",
    )
    seed: int = setting(
        2024,
        unit="",
        help="Simulator seed (_random_seed); -1 draws one from the system.",
        check=seed32,
    )
    reset_seed: int = setting(
        -1,
        unit="",
        help="Seed of the reset (_seed); -1 lets the engine continue.",
        check=seed32,
    )
    triangular: bool = setting(
        False,
        unit="",
        help="Triangular current field around the first source instead of the cellular one.",
        flags=("--triangular", "--cellular"),
        cli="switch",
        applies=(OWN,),
        group="drift",
    )

    def __post_init__(self) -> None:
        if self.sources is not None:
            object.__setattr__(self, "sources", _cells(self.sources))

    def check(self) -> None:
        """Raises ScenarioError for the first setting whose value the simulator cannot take
        (the count of random sources only matters when no sources are given)."""
        exclude = () if self.sources is None else ("number_of_sources",)
        check_all(self, exclude=exclude)
        if self.sources is not None and len(self.sources) > MAX_SOURCES:
            raise ScenarioError.naming(
                "{sources} must be at most {limit} cells, got {count}",
                limit=MAX_SOURCES,
                count=len(self.sources),
            )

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


def _cells(cells) -> tuple[tuple[int, int], ...]:
    """Source cells as a tuple of (row, col) int pairs; refuses anything else."""
    try:
        pairs = tuple((int(r), int(c)) for r, c in cells)
    except (TypeError, ValueError):
        raise ScenarioError.naming(
            "{sources} must be (row, col) pairs of integers, got {value!r}", value=cells
        ) from None
    return pairs


@dataclass(frozen=True)
class ScenarioMap:
    """A map read for a scenario: its cell codes, where it came from and its georeference."""

    codes: np.ndarray
    name: str
    path: Path | None = None
    georef: Georef | None = None

    @property
    def shape(self) -> tuple[int, int]:
        return self.codes.shape

    def water(self) -> np.ndarray:
        return np.asarray(self.codes == 1)


def format_cells(cells: Sequence[tuple[int, int]]) -> str:
    return " ".join(f"{r},{c}" for r, c in cells)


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


def _load_georef(path: Path, shape: tuple[int, int]) -> Georef | None:
    from kelvane_lab.maps.georef import load_georef

    return load_georef(path, shape)


def check_scenario(scenario: Scenario, grid: ScenarioMap) -> None:
    """Raises ScenarioError for what the simulator would refuse, or could not run well."""
    scenario.check()
    rows, cols = grid.shape
    water = grid.water()
    if scenario.sources is None:
        if scenario.number_of_sources and not water.any():
            raise ScenarioError("the map has no water cell to place a source on")
        return
    for r, c in scenario.sources:
        if not (0 <= r < rows and 0 <= c < cols):
            raise ScenarioError(f"source {r},{c} is off the map ({rows} x {cols} cells)")
        if not water[r, c]:
            raise ScenarioError(f"source {r},{c} is on land (cell code {grid.codes[r, c]})")
