"""Gymnasium environments of kelvane_lab (needs the ``rl`` extra: ``pip install '.[rl]'``).

Importing this package registers ``kelvane/SpillMap-v0`` with Gymnasium; without an import,
``gym.make("kelvane_lab.envs:kelvane/SpillMap-v0")`` imports it first.
"""

from kelvane_lab.envs.registration import register_environments
from kelvane_lab.envs.spill_map import SpillMapEnv
from kelvane_lab.envs.spill_map_vector import SpillMapVectorEnv

__all__ = ["SpillMapEnv", "SpillMapVectorEnv", "register_environments"]

register_environments()
