"""The benchmark's levels: versioned environment ids whose every setting is fixed.

Each level fixes the map source (procedural levels of a given size, land share and roughness),
the number of sources, the wind, the spill's growth, the view and sensor radii and the step
limit. A level's id names that whole setup; a change of any of it is a new version. What a user
chooses is only which levels an agent meets: ``split`` (``"train"`` or ``"test"``, the two
halves of the level seeds, which share no map) and ``num_levels`` (a finite training set, the
first levels of the split), and ``render_mode``.

Two versions of the single-drone levels are registered. Version 1 (``LEVELS``) rewards the
newly sensed share of the contaminated cells minus a step cost and a refusal penalty; over a
fixed time limit that return ranks staying still above random moves on Medium, Hard and Coast.
Version 2 (``LEVELS_V2``, the same maps and spills) rewards the step's change of coverage and
nothing else, so that an episode's return is its final coverage, and adds one observation
channel: the cells sensed so far this episode, in the drone's window.

The single-drone levels are registered with Gymnasium when ``kelvane_lab.envs`` is imported
(``gym.make("kelvane/SpillMap-Easy-v2", split="test")``, ``gym.make_vec`` for the C++ vector
env); the several-drone level is a PettingZoo env, ``kelvane_lab.envs.spill_map_team_v1``.
``python -m kelvane_lab.envs.level_pages docs/levels`` writes one documentation page per level
from the tables below.
"""

from __future__ import annotations

from dataclasses import dataclass, field, replace
from typing import Any

from kelvane_lab.envs.levels import CoastMaps, ProceduralMaps

__all__ = [
    "ALL_LEVELS",
    "LEVELS",
    "LEVELS_V2",
    "V2_CONFIG",
    "Level",
    "level_env",
    "level_id",
    "level_vector_env",
]


def level_id(name: str, version: int = 1) -> str:
    return f"kelvane/SpillMap-{name}-v{version}"


@dataclass(frozen=True)
class Level:
    """One level: its maps, its task config and its number of drones."""

    name: str
    summary: str
    # "procedural" (the generator's settings in ``maps``) or "coasts" (the coast pack).
    source: str
    maps: dict[str, Any]
    config: dict[str, Any]
    n_agents: int = 1
    history: tuple[str, ...] = field(default=("v1: the initial version.",))
    version: int = 1
    # Why a later version replaces this one ("" while it is current).
    superseded: str = ""

    @property
    def id(self) -> str:
        return level_id(self.name, self.version)

    def map_source(self, split: str = "train", num_levels: int | None = None):
        """The env's ``map`` argument for the levels of ``split``."""
        if self.source == "coasts":
            return CoastMaps(split=split, num_levels=num_levels)
        return ProceduralMaps(split=split, num_levels=num_levels, **self.maps)


# The Medium level's maps and task, which the Coast and Team levels build on.
MEDIUM_MAPS = {"rows": 64, "cols": 64, "land_fraction": 0.35, "roughness": 0.5}
MEDIUM = {
    "num_sources": 2,
    "wind_strength": 1.0,
    "flow": 2.0,
    "source_fuel": 800,
    "view_radius": 7,
    "sensor_radius": 2,
    "start_distance": 12,
    "max_episode_steps": 300,
}

LEVELS: dict[str, Level] = {
    level.name: level
    for level in (
        Level(
            "Easy",
            "one small spill near the drone on open maps with gentle coasts",
            source="procedural",
            maps={"rows": 48, "cols": 48, "land_fraction": 0.25, "roughness": 0.3},
            config={
                "num_sources": 1,
                "wind_strength": 0.5,
                "flow": 2.0,
                "source_fuel": 300,
                "view_radius": 7,
                "sensor_radius": 3,
                "start_distance": 6,
                "max_episode_steps": 200,
            },
        ),
        Level(
            "Medium",
            "two spills on maps with more land, a stronger wind and a narrower sensor",
            source="procedural",
            maps=MEDIUM_MAPS,
            config=MEDIUM,
        ),
        Level(
            "Hard",
            "three fast-growing spills far from the drone on large, ragged maps, a small view",
            source="procedural",
            maps={"rows": 96, "cols": 96, "land_fraction": 0.45, "roughness": 0.8},
            config={
                "num_sources": 3,
                "wind_strength": 1.5,
                "flow": 3.0,
                "source_fuel": 2000,
                "view_radius": 5,
                "sensor_radius": 2,
                "start_distance": 20,
                "max_episode_steps": 500,
            },
        ),
        Level(
            "Coast",
            "the Medium task on real coastlines: crops of the world's coasts, the test maps "
            "from other regions than the training maps",
            source="coasts",
            maps={"rows": 64, "cols": 64},
            config=MEDIUM,
        ),
        Level(
            "Team",
            "three drones share the Medium maps and three spills",
            source="procedural",
            maps=MEDIUM_MAPS,
            config={**MEDIUM, "num_sources": 3, "team_weight": 0.5},
            n_agents=3,
        ),
    )
}


#: What version 2 changes in a level's config: the discovery reward is the change of coverage,
#: without a step cost or a refusal penalty, and the observation has the sensed-cells channel.
V2_CONFIG = {
    "coverage_reward": True,
    "step_cost": 0.0,
    "land_penalty": 0.0,
    "sensed_channel": True,
}

_SUPERSEDED = (
    "Superseded by [{v2}]({page}.md). The return of v1 (the newly sensed share minus "
    "`step_cost` 0.01 a step and `land_penalty` 0.05 a refused move) ranks staying still above "
    "random moves on Medium, Hard and Coast: over a fixed time limit the penalties outweigh what "
    "a drone can find, and an agent that optimises the return learns to stop searching. v2 "
    "rewards the change of coverage only, so that the return is the final coverage, and shows "
    "the drone where it has sensed in its own window."
)

#: Version 2 of the single-drone levels, by name: the maps, spills and limits of version 1.
LEVELS_V2: dict[str, Level] = {
    name: Level(
        name,
        LEVELS[name].summary,
        source=LEVELS[name].source,
        maps=LEVELS[name].maps,
        config={**LEVELS[name].config, **V2_CONFIG},
        history=(
            "v1: the initial version.",
            "v2: the reward is the step's change of coverage (no step cost, no refusal "
            "penalty), so that an episode's return is its final coverage; one more "
            "observation channel, the cells sensed so far this episode in the drone's window.",
        ),
        version=2,
    )
    for name in ("Easy", "Medium", "Hard", "Coast")
}

LEVELS.update(
    {
        name: replace(
            level,
            superseded=_SUPERSEDED.format(
                v2=LEVELS_V2[name].id, page=LEVELS_V2[name].id.split("/")[1]
            ),
        )
        for name, level in LEVELS.items()
        if name in LEVELS_V2
    }
)

#: Every level of every version.
ALL_LEVELS: tuple[Level, ...] = (*LEVELS.values(), *LEVELS_V2.values())

_VERSIONS = {1: LEVELS, 2: LEVELS_V2}


def _level(level: str, version: int = 1) -> Level:
    if version not in _VERSIONS:
        raise ValueError(f"unknown version {version!r}; versions: {', '.join(map(str, _VERSIONS))}")
    levels = _VERSIONS[version]
    if level not in levels:
        raise ValueError(f"unknown level {level!r} of v{version}; levels: {', '.join(levels)}")
    found = levels[level]
    if found.n_agents > 1:
        raise ValueError(f"level {level!r} is a PettingZoo env (spill_map_team_v1)")
    return found


def level_env(
    level: str,
    *,
    version: int = 1,
    split: str = "train",
    num_levels: int | None = None,
    render_mode=None,
    observation_dtype: str = "float32",
):
    """A single-drone level as a Gymnasium env (the entry point of its id)."""
    from kelvane_lab.envs.spill_map import SpillMapEnv

    found = _level(level, version)
    return SpillMapEnv(
        map=found.map_source(split, num_levels),
        render_mode=render_mode,
        observation_dtype=observation_dtype,
        **found.config,
    )


def level_vector_env(
    level: str,
    num_envs: int = 1,
    *,
    version: int = 1,
    split: str = "train",
    num_levels: int | None = None,
    render_mode=None,
    num_threads: int | None = None,
    autoreset_mode=None,
    episode_statistics: bool = False,
    observation_dtype: str = "float32",
):
    """A single-drone level as the C++ vector env (the vector entry point of its id)."""
    from gymnasium.vector import AutoresetMode

    from kelvane_lab.envs.spill_map_vector import SpillMapVectorEnv

    found = _level(level, version)
    return SpillMapVectorEnv(
        num_envs,
        map=found.map_source(split, num_levels),
        render_mode=render_mode,
        num_threads=num_threads,
        autoreset_mode=AutoresetMode.NEXT_STEP if autoreset_mode is None else autoreset_mode,
        episode_statistics=episode_statistics,
        observation_dtype=observation_dtype,
        **found.config,
    )
