"""``spill_map_team_v1``: the benchmark's several-drone level, three drones on the Medium maps
(``kelvane_lab.envs.suite.LEVELS["Team"]``, page docs/levels/SpillMap-Team-v1.md), as a
PettingZoo ``ParallelEnv`` (``parallel_env``) and in the AEC form (``env``).

Its settings are fixed; ``split`` (``"train"`` or ``"test"``), ``num_levels`` and
``render_mode`` choose only which levels the drones meet and how they are drawn.
"""

from pettingzoo.utils.conversions import parallel_to_aec_wrapper
from pettingzoo.utils.wrappers import OrderEnforcingWrapper

from kelvane_lab.envs.spill_map_v0 import SpillMapParallelEnv
from kelvane_lab.envs.suite import LEVELS

__all__ = ["SpillMapTeamEnv", "env", "parallel_env", "raw_env"]


class SpillMapTeamEnv(SpillMapParallelEnv):
    """The Team level's env: ``SpillMapParallelEnv`` with the level's maps and settings."""

    metadata = {**SpillMapParallelEnv.metadata, "name": "spill_map_team_v1"}  # noqa: RUF012


def parallel_env(split="train", num_levels=None, render_mode=None):
    """The Team level as a ``ParallelEnv``."""
    level = LEVELS["Team"]
    return SpillMapTeamEnv(
        n_agents=level.n_agents,
        map=level.map_source(split, num_levels),
        render_mode=render_mode,
        **level.config,
    )


class raw_env(parallel_to_aec_wrapper):
    """The AEC form without PettingZoo's order-enforcing wrapper."""

    def __init__(self, split="train", num_levels=None, render_mode=None):
        super().__init__(parallel_env(split, num_levels, render_mode))


def env(split="train", num_levels=None, render_mode=None):
    """The AEC form in PettingZoo's order-enforcing wrapper."""
    return OrderEnforcingWrapper(raw_env(split, num_levels, render_mode))
