"""The documentation page of each level of the benchmark (``kelvane_lab.envs.suite.LEVELS``),
in Gymnasium's env-page layout: ``python -m kelvane_lab.envs.level_pages docs/levels``."""

from __future__ import annotations

import sys
from pathlib import Path

from kelvane_lab.envs.levels import coast_regions
from kelvane_lab.envs.suite import LEVELS, Level

__all__ = ["level_page", "write_level_pages"]


def level_page(level: Level) -> str:
    """The Markdown page of ``level``."""
    from kelvane_lab import _native

    config = _native.SpillMapConfig()
    for name, value in level.config.items():
        setattr(config, name, value)
    window = 2 * config.view_radius + 1
    channels = 7 if level.n_agents == 1 else 8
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
    return f"""# {level.id}

<!-- Written by `python -m kelvane_lab.envs.level_pages docs/levels` from kelvane_lab/envs/suite.py;
edit the table there, not this page. -->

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

As in [SpillMap-v0](../envs.md#observation-space), with W = {window}.

## Rewards

As in [SpillMap-v0](../envs.md#rewards), with `step_cost` {config.step_cost:g} and
`land_penalty` {config.land_penalty:g}.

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

## Version history

{history}
"""


def write_level_pages(folder: Path) -> list[Path]:
    """Writes one page per level into ``folder`` and returns their paths."""
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for level in LEVELS.values():
        path = folder / f"{level.id.split('/')[1]}.md"
        path.write_text(level_page(level), encoding="utf-8")
        written.append(path)
    return written


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python -m kelvane_lab.envs.level_pages FOLDER")
    for page in write_level_pages(Path(sys.argv[1])):
        print(f"wrote {page}")
