"""Gymnasium environments of kelvane_lab (needs the ``rl`` extra: ``pip install '.[rl]'``).

Importing this package registers ``kelvane/SpillMap-v0`` and the benchmark's levels
(``kelvane/SpillMap-Easy-v1``, ``-Medium-v1``, ``-Hard-v1``, ``-Coast-v1``;
``kelvane_lab.envs.suite``) with Gymnasium; without an import,
``gym.make("kelvane_lab.envs:kelvane/SpillMap-v0")`` imports it first. The several-drone envs
are PettingZoo's: ``spill_map_v0`` and ``spill_map_team_v1``.
"""

from kelvane_lab.envs.registration import register_environments
from kelvane_lab.envs.spill_map import SpillMapEnv
from kelvane_lab.envs.spill_map_async import SpillMapAsyncEnv
from kelvane_lab.envs.spill_map_vector import SpillMapVectorEnv

__all__ = ["SpillMapAsyncEnv", "SpillMapEnv", "SpillMapVectorEnv", "register_environments"]

register_environments()
