"""Where the environments' episodes take their maps: levels an agent cannot learn by heart.

``ProceduralMaps`` gives every episode a generated map (coastlines, bays, islands, straits; see
src/levels/map_generator.hpp): level ``s`` is the map of seed ``s``, the same on every machine.
The seeds are split in two halves that share no level: ``train`` takes seeds 0 .. 2**31 - 1,
``test`` seeds 2**31 .. 2**32 - 1. ``num_levels`` keeps only the first ``num_levels`` seeds of
the split (a finite training set, as in Procgen; ``None`` keeps all 2**31); ``seeds=(first,
count)`` names the levels explicitly instead. An episode draws its level from its reset seed (the
first draw of the episode engine), so a reset seed names one level exactly.

``CoastMaps`` gives every episode a crop of a real coastline from the bundled pack
(``kelvane_lab/maps/coast_pack.npz``, made by ``scripts/make_coast_pack.py`` from the global land
mask): 64 x 64 cells of about 0.93 km, north up, one connected sea. Its ``train`` and ``test``
maps come from different regions of the world (``coast_regions``), so no test map shares a
coastline with a training map; an episode draws one map of its split from its reset seed.

An env takes such an object as its ``map`` argument, in place of a map file, an array or a list
of them: ``SpillMapEnv(map=ProceduralMaps(split="test"))``.
"""

from __future__ import annotations

import functools
import numbers
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from kelvane_lab import _native
from kelvane_lab.maps import load_maps

__all__ = [
    "COAST_PACK",
    "SPLITS",
    "CoastMaps",
    "ProceduralMaps",
    "coast_regions",
    "generate_map",
    "task_maps",
]

#: The two halves of the level seeds: first seed and number of levels of each.
SPLITS = {"train": (0, 2**31), "test": (2**31, 2**31)}


def _whole(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, got {value!r}")
    if not low <= int(value) <= high:
        raise ValueError(f"{name} must lie in {low}..{high}, got {value}")
    return int(value)


def _real(name: str, value: object, low: float, high: float) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {value!r}")
    if not low <= float(value) <= high:
        raise ValueError(f"{name} must lie in [{low:g}, {high:g}], got {value}")
    return float(value)


@dataclass(frozen=True)
class ProceduralMaps:
    """Generated maps, one level per seed (see the module's docstring).

    Args:
        split: ``"train"`` or ``"test"``: which half of the level seeds.
        num_levels: the number of distinct levels, the first of the split; None for all.
        seeds: ``(first, count)``, the levels first .. first + count - 1, in place of ``split``
            and ``num_levels``.
        rows, cols: the maps' size (8..4096 each).
        land_fraction: the share of land cells (0..0.9).
        roughness: 0 smooth coasts, 1 ragged ones with many small islands.
    """

    split: str = "train"
    num_levels: int | None = None
    seeds: tuple[int, int] | None = None
    rows: int = 64
    cols: int = 64
    land_fraction: float = 0.35
    roughness: float = 0.5

    def __post_init__(self) -> None:
        self.levels()

    def level_range(self) -> tuple[int, int]:
        """``(first, count)`` of the level seeds; ValueError or TypeError when out of range."""
        if self.seeds is not None:
            if not isinstance(self.seeds, tuple | list) or len(self.seeds) != 2:
                raise TypeError(f"seeds must be a pair (first, count), got {self.seeds!r}")
            first = _whole("the first seed", self.seeds[0], 0, 2**32 - 1)
            count = _whole("the number of seeds", self.seeds[1], 1, 2**31)
            if first + count > 2**32:
                raise ValueError(f"seeds {first}..{first + count - 1} go past 2**32 - 1")
            return first, count
        if self.split not in SPLITS:
            raise ValueError(f"split must be one of {sorted(SPLITS)}, got {self.split!r}")
        first, count = SPLITS[self.split]
        if self.num_levels is not None:
            count = _whole("num_levels", self.num_levels, 1, count)
        return first, count

    def levels(self) -> _native.ProceduralLevels:
        """The level set in the tasks' form."""
        first, count = self.level_range()
        return _native.ProceduralLevels(
            rows=_whole("rows", self.rows, 8, 4096),
            cols=_whole("cols", self.cols, 8, 4096),
            land_fraction=_real("land_fraction", self.land_fraction, 0.0, 0.9),
            roughness=_real("roughness", self.roughness, 0.0, 1.0),
            first=first,
            count=count,
        )

    def map(self, level: int) -> np.ndarray:
        """The cell codes of level ``level`` (a seed)."""
        return generate_map(
            level,
            rows=self.rows,
            cols=self.cols,
            land_fraction=self.land_fraction,
            roughness=self.roughness,
        )


def generate_map(
    seed: int,
    *,
    rows: int = 64,
    cols: int = 64,
    land_fraction: float = 0.35,
    roughness: float = 0.5,
) -> np.ndarray:
    """The procedural map of ``seed``: (rows, cols) int32 cell codes, 1 water, 0 land."""
    seed = _whole("seed", seed, 0, 2**32 - 1)
    return np.asarray(
        _native.generate_map(
            seed,
            rows=_whole("rows", rows, 8, 4096),
            cols=_whole("cols", cols, 8, 4096),
            land_fraction=_real("land_fraction", land_fraction, 0.0, 0.9),
            roughness=_real("roughness", roughness, 0.0, 1.0),
        )
    )


COAST_PACK = Path(__file__).resolve().parents[1] / "maps" / "coast_pack.npz"


@functools.cache
def _coast_pack() -> dict[str, np.ndarray]:
    with np.load(COAST_PACK) as pack:
        return {name: pack[name] for name in pack.files}


def coast_regions(split: str) -> list[str]:
    """The region of each map of the coast pack's ``split``, in the pack's order."""
    if split not in SPLITS:
        raise ValueError(f"split must be one of {sorted(SPLITS)}, got {split!r}")
    return [str(name) for name in _coast_pack()[f"{split}_region"]]


@dataclass(frozen=True)
class CoastMaps:
    """Crops of real coastlines from the bundled pack (see the module's docstring).

    Args:
        split: ``"train"`` or ``"test"``: maps from the pack's training or test regions.
        num_levels: the number of distinct maps, the first of the split; None for all.
    """

    split: str = "train"
    num_levels: int | None = None

    def __post_init__(self) -> None:
        available = len(coast_regions(self.split))
        if self.num_levels is not None:
            _whole("num_levels", self.num_levels, 1, available)

    def maps(self) -> list[np.ndarray]:
        """The cell codes of each map of the set, (64, 64) int32, 1 water, 0 land."""
        pack = _coast_pack()
        bits = pack[f"{self.split}_bits"]
        if self.num_levels is not None:
            bits = bits[: self.num_levels]
        size = int(pack["size"])
        codes = np.unpackbits(bits, axis=1)[:, : size * size].reshape(-1, size, size)
        return [np.ascontiguousarray(m, dtype=np.int32) for m in codes]


def task_maps(
    map: object,
) -> tuple[list[np.ndarray] | _native.ProceduralLevels, set[tuple[int, int]]]:
    """What a task takes for an env's ``map`` argument, and the shapes of the maps it gives."""
    if isinstance(map, ProceduralMaps):
        return map.levels(), {(map.rows, map.cols)}
    if isinstance(map, CoastMaps):
        maps = map.maps()
        return maps, {(int(codes.shape[0]), int(codes.shape[1])) for codes in maps}
    maps = load_maps(map)  # type: ignore[arg-type]  # load_maps checks what it is given
    return maps, {(int(codes.shape[0]), int(codes.shape[1])) for codes in maps}
