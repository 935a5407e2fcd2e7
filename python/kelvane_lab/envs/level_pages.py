"""The documentation page of each level of the benchmark (``kelvane_lab.envs.suite``'s
``ALL_LEVELS``), in Gymnasium's env-page layout: ``python -m kelvane_lab.envs.level_pages
docs/levels``.

The pages of version 2 state what the reference policies score on the level: staying still,
random moves, the lawnmower and the frontier searcher, each over the same 100 held-out test
episodes (reset seeds 2**31 onward). ``measure_reference_scores`` plays them, and
``python -m kelvane_lab.envs.level_pages --measure docs/levels`` writes them into
``docs/levels/reference-scores.json`` (minutes) before writing the pages from that file.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path
from typing import Any

from kelvane_lab.envs.levels import coast_regions
from kelvane_lab.envs.suite import ALL_LEVELS, Level

__all__ = [
    "REFERENCE_EPISODES",
    "REFERENCE_POLICIES",
    "REFERENCE_SCORES",
    "level_page",
    "measure_reference_scores",
    "read_reference_scores",
    "write_level_pages",
]

#: The reference policies of the v2 pages, in the order the pages list them.
REFERENCE_POLICIES = {
    "still": "staying still",
    "random": "random moves",
    "lawnmower": "lawnmower (privileged)",
    "frontier": "frontier searcher",
}
#: Held-out test episodes per policy and level.
REFERENCE_EPISODES = 100
#: The file of the measured scores, in the pages' folder.
REFERENCE_SCORES = "reference-scores.json"


def measure_reference_scores(
    level: Level, episodes: int = REFERENCE_EPISODES
) -> dict[str, dict[str, float]]:
    """Mean return, final coverage and length of each reference policy over ``episodes``
    episodes of ``level``'s test split, reset seeds 2**31 onward (random's draws seeded 0)."""
    import gymnasium as gym

    import kelvane_lab.envs  # noqa: F401  (registers the levels)
    from kelvane_lab.envs.baselines import (
        FrontierPolicy,
        LawnmowerPolicy,
        RandomPolicy,
        StillPolicy,
        evaluate,
    )

    env = gym.make(level.id, split="test")
    policies = {
        "still": StillPolicy(),
        "random": RandomPolicy(env.action_space, seed=0),
        "lawnmower": LawnmowerPolicy(),
        "frontier": FrontierPolicy(),
    }
    scores = {}
    for name, policy in policies.items():
        result = evaluate(env, policy, episodes, 2**31)
        scores[name] = {key: round(result[key], 4) for key in ("return", "coverage", "length")}
    return scores


def read_reference_scores(folder: Path) -> dict[str, Any]:
    """The measured scores of ``folder``'s reference-scores file, by level id ({} without one)."""
    path = folder / REFERENCE_SCORES
    if not path.is_file():
        return {}
    scores: dict[str, Any] = json.loads(path.read_text(encoding="utf-8"))
    return scores


def _reference_section(level: Level, scores: dict[str, Any]) -> str:
    if level.version < 2:
        return ""
    measured = scores.get(level.id)
    if measured is None:
        return (
            "\n## Reference scores\n\nNot measured yet: "
            "`python -m kelvane_lab.envs.level_pages --measure docs/levels`.\n"
        )
    rows = "\n".join(
        f"| {label} | {measured[name]['return']:.3f} | {measured[name]['coverage']:.3f} "
        f"| {measured[name]['length']:.1f} |"
        for name, label in REFERENCE_POLICIES.items()
    )
    return f"""
## Reference scores

The means over {REFERENCE_EPISODES} held-out test episodes (reset seeds 2\u00b3\u00b9 onward, the
same for every policy; `kelvane_lab.envs.baselines`). The return equals the final coverage (up
to the float32 rounding of the rewards): a move costs nothing.

| policy | return | final coverage | steps |
|---|---|---|---|
{rows}
"""


def level_page(level: Level, scores: dict[str, Any] | None = None) -> str:
    """The Markdown page of ``level``; ``scores`` are the reference scores by level id (the
    pages of version 2 show their level's)."""
    from kelvane_lab import _native

    config = _native.SpillMapConfig()
    for name, value in level.config.items():
        setattr(config, name, value)
    window = 2 * config.view_radius + 1
    channels = 7 + (1 if level.n_agents > 1 else 0) + (1 if config.sensed_channel else 0)
    dtype_help = (
        '\n- `observation_dtype`: `"float32"` (values in [0, 1]) or `"uint8"` (the same '
        "values as\n  bytes 0..255)."
        if level.n_agents == 1
        else ""
    )
    if level.n_agents == 1:
        usage = (
            "```python\n"
            "import gymnasium as gym\n"
            "import kelvane_lab.envs  # registers the levels\n\n"
            f'env = gym.make("{level.id}", split="train")  # split="test": the held-out maps\n'
            "obs, info = env.reset(seed=0)\n"
            f'envs = gym.make_vec("{level.id}", num_envs=8)  # the C++ vector env\n'
            "```\n"
        )
        import_line = f'`gym.make("{level.id}")` after `import kelvane_lab.envs`'
    else:
        usage = (
            "```python\n"
            "from kelvane_lab.envs import spill_map_team_v1\n\n"
            'env = spill_map_team_v1.parallel_env(split="train")\n'
            "observations, infos = env.reset(seed=0)\n"
            "```\n"
        )
        import_line = "`kelvane_lab.envs.spill_map_team_v1.parallel_env()` (PettingZoo)"
    maps = level.maps
    if level.source == "coasts":
        regions = {
            split: [name.replace("_", " ") for name in dict.fromkeys(coast_regions(split))]
            for split in ("train", "test")
        }
        description = (
            "The task of [SpillMap-v0](../envs.md#spillmap-v0) on real coastlines: every\n"
            "episode plays a map drawn from its reset seed among the coast pack's maps of its\n"
            "split (`kelvane_lab.envs.levels.CoastMaps`), 64 \u00d7 64 crops of about 0.93 km\n"
            "cells from the global land mask, north up, one connected sea. The train maps come\n"
            f"from {len(regions['train'])} regions "
            f"({', '.join(regions['train'])}), the test maps from\n"
            f"{len(regions['test'])} others ({', '.join(regions['test'])}): no test\n"
            "map shares a coastline with a training map. The settings below are fixed: this id\n"
            "always means this task."
        )
        split_help = (
            f'- `split`: `"train"` ({len(coast_regions("train"))} maps, the default) or '
            f'`"test"` ({len(coast_regions("test"))} maps):\n  the two share no coastline.'
        )
    else:
        description = (
            "The task of [SpillMap-v0](../envs.md#spillmap-v0) on procedurally generated maps:\n"
            "every episode plays a level drawn from its reset seed, a "
            f"{maps['rows']} \u00d7 {maps['cols']} map\n"
            f"with a land share of about {maps['land_fraction']:g} and roughness "
            f"{maps['roughness']:g}\n"
            "(open sea, coast, strait or bay; one connected sea). The settings below are fixed:\n"
            "this id always means this task."
        )
        split_help = (
            '- `split`: `"train"` (level seeds 0 .. 2\u00b3\u00b9 \u2212 1, the default) or '
            '`"test"` (2\u00b3\u00b9 .. 2\u00b3\u00b2 \u2212 1):\n  the two share no map.'
        )
    settings = "\n".join(
        f"| `{name}` | {value} |"
        for name, value in {
            **level.config,
            "n_agents": level.n_agents,
            "coverage_goal": config.coverage_goal,
            "step_cost": config.step_cost,
            "land_penalty": config.land_penalty,
            "warmup_steps": config.warmup_steps,
            "max_contamination_value": config.max_contamination_value,
        }.items()
    )
    history = "\n".join(f"- {entry}" for entry in level.history)
    superseded = f"\n> {level.superseded}\n" if level.superseded else ""
    if config.sensed_channel:
        observation = (
            f"As in [SpillMap-v0](../envs.md#observation-space), with W = {window}, and one\n"
            f"more channel, {channels - 1}: 1 where the window's cell is a map cell the drone's\n"
            "sensor has covered this episode (the start footprint included), else 0\n"
            "(egocentric, full resolution)."
        )
    else:
        observation = f"As in [SpillMap-v0](../envs.md#observation-space), with W = {window}."
    if config.coverage_reward:
        rewards = (
            "As in [SpillMap-v0](../envs.md#rewards) with `coverage_reward`: the step's change of\n"
            "coverage, the first step's counted from 0, with `step_cost` "
            f"{config.step_cost:g} and `land_penalty`\n{config.land_penalty:g}. An episode's "
            "return is its final coverage."
        )
    else:
        rewards = (
            f"As in [SpillMap-v0](../envs.md#rewards), with `step_cost` {config.step_cost:g} and\n"
            f"`land_penalty` {config.land_penalty:g}."
        )
    reference = _reference_section(level, scores or {})
    return f"""# {level.id}

<!-- Written by `python -m kelvane_lab.envs.level_pages docs/levels` from kelvane_lab/envs/suite.py;
edit the table there, not this page. -->
{superseded}
{level.summary[0].upper()}{level.summary[1:]}.

| | |
|---|---|
| Action Space | `Discrete(9)` |
| Observation Space | `Box(0.0, 1.0, ({channels}, {window}, {window}), float32)` |
| Drones | {level.n_agents} |
| import | {import_line} |

{usage}
## Description

{description}

## Action space

As in [SpillMap-v0](../envs.md#action-space).

## Observation space

{observation}

## Rewards

{rewards}

## Starting state

The reset seed first draws the level (the map), then, as in
[SpillMap-v0](../envs.md#starting-state): the simulator seed; {config.num_sources}
source(s); the wind factor in [0, {config.wind_strength:g}); the start cell(s), within
{config.start_distance} cells of the first source. The spill grows for
{config.warmup_steps} steps before the first observation.

## Episode end

Termination at coverage \u2265 {config.coverage_goal:g}; truncation by the task at
{config.max_episode_steps} steps.

## Arguments

{split_help}
- `num_levels`: None (every level of the split) or the number of distinct levels, the first of
  the split.
- `render_mode`: None or `"rgb_array"`.{dtype_help}

Every other setting is the level's:

| setting | value |
|---|---|
{settings}
{reference}
## Version history

{history}
"""


def write_level_pages(folder: Path, measure: bool = False) -> list[Path]:
    """Writes one page per level into ``folder`` and returns their paths; with ``measure``, first
    measures the reference scores of the version-2 levels into the folder's scores file."""
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    if measure:
        measured = {
            level.id: measure_reference_scores(level)
            for level in ALL_LEVELS
            if level.version >= 2 and level.n_agents == 1
        }
        path = folder / REFERENCE_SCORES
        path.write_text(json.dumps(measured, indent=2) + "\n", encoding="utf-8")
        written.append(path)
    scores = read_reference_scores(folder)
    for level in ALL_LEVELS:
        path = folder / f"{level.id.split('/')[1]}.md"
        path.write_text(level_page(level, scores), encoding="utf-8")
        written.append(path)
    return written


if __name__ == "__main__":
    arguments = sys.argv[1:]
    measure = "--measure" in arguments
    folders = [argument for argument in arguments if argument != "--measure"]
    if len(folders) != 1:
        sys.exit("usage: python -m kelvane_lab.envs.level_pages [--measure] FOLDER")
    for page in write_level_pages(Path(folders[0]), measure=measure):
        print(f"wrote {page}")
