"""Gymnasium environments of kelvane_lab (needs the ``rl`` extra: ``pip install kelvane[rl]``)."""

from kelvane_lab.envs.spill_map import SpillMapEnv
from kelvane_lab.envs.spill_map_vector import SpillMapVectorEnv

__all__ = ["SpillMapEnv", "SpillMapVectorEnv"]
