"""kelvane's environments for RLlib (Ray's current API stack: env runners, RL modules).

``register_rllib_envs()`` registers every id of ``kelvane_lab.envs`` with Ray Tune's registry
under its Gymnasium name, so that an RLlib config names it as it would a Gymnasium env::

    from kelvane_lab.envs.rllib import MODEL_CONFIG, register_rllib_envs

    register_rllib_envs()
    config = (
        PPOConfig()
        .environment("kelvane/SpillMap-Easy-v1", env_config={"split": "train"})
        .env_runners(num_env_runners=2, num_envs_per_env_runner=8,
                     gym_env_vectorize_mode="vector_entry_point")
        .rl_module(model_config=MODEL_CONFIG)
    )

- With ``gym_env_vectorize_mode="vector_entry_point"`` each env runner steps its envs together
  in C++ (``SpillMapVectorEnv``); RLlib's default (``"sync"``) steps them one by one in Python.
- RLlib's convolutional encoder reads images channels last, so the envs built here hand over
  their observations as (height, width, channels), the same values transposed.
- RLlib's env runners expect the next-step autoreset of Gymnasium's vector envs, the vector
  env's default; any other ``autoreset_mode`` is refused.
- ``kelvane/SpillMap-Team-v1`` registers as a multi-agent env (RLlib's ``MultiAgentEnv`` over
  the PettingZoo ``ParallelEnv``): one agent id per drone.

The registry travels with Ray to the workers, which import kelvane_lab themselves: on a Ray
cluster, kelvane has to be installed on every node (or given in the job's runtime
environment).
"""

from collections.abc import Mapping
from typing import Any

import gymnasium as gym
import numpy as np
from gymnasium.vector import AutoresetMode

from kelvane_lab.envs.registration import SPILL_MAP_ID
from kelvane_lab.envs.suite import ALL_LEVELS, LEVELS

__all__ = ["MODEL_CONFIG", "TEAM_ID", "register_rllib_envs", "rllib_env", "rllib_team_env"]

TEAM_ID = LEVELS["Team"].id

# RLlib's default encoder has no filters for windows this small (its presets start at 42 x 42):
# two 3 x 3 layers keep the view's detail, and a last layer as large as what is left of the
# window (15 x 15 halved once: 8 x 8) reduces it to one vector.
MODEL_CONFIG: dict[str, Any] = {
    "conv_filters": [[16, [3, 3], 1], [32, [3, 3], 2], [64, [8, 8], 1]],
    "head_fcnet_hiddens": [128],
}


def _channels_last(space: gym.Space) -> gym.spaces.Box:
    assert isinstance(space, gym.spaces.Box)
    return gym.spaces.Box(
        low=np.moveaxis(space.low, -3, -1), high=np.moveaxis(space.high, -3, -1), dtype=space.dtype
    )


def _to_channels_last(observation: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(np.moveaxis(observation, -3, -1))


def rllib_env(env_id: str, config: Mapping[str, Any]) -> gym.Env | gym.vector.VectorEnv:
    """Builds the single-drone env ``env_id`` with the options in ``config`` (RLlib's
    ``env_config``), channels last.

    RLlib adds ``num_envs`` to the config when it builds an env runner's envs through the
    vector entry point: then the result is the C++ vector env of that many envs, in next-step
    autoreset.
    """
    options = dict(config)
    if env_id not in gym.registry or env_id == TEAM_ID:
        raise ValueError(f"{env_id!r} is not a single-drone kelvane env")
    num_envs = options.pop("num_envs", None)
    if num_envs is None:
        env = gym.make(env_id, **options)
        return gym.wrappers.TransformObservation(
            env, _to_channels_last, _channels_last(env.observation_space)
        )
    mode = options.get("autoreset_mode", AutoresetMode.NEXT_STEP)
    if AutoresetMode(mode) != AutoresetMode.NEXT_STEP:
        raise ValueError(
            "RLlib's env runners expect next-step autoreset; "
            f"leave out autoreset_mode (got {AutoresetMode(mode).value})"
        )
    vector_env = gym.make_vec(
        env_id, num_envs=num_envs, vectorization_mode="vector_entry_point", **options
    )
    return gym.wrappers.vector.TransformObservation(
        vector_env,
        _to_channels_last,
        _channels_last(vector_env.observation_space),
        _channels_last(vector_env.single_observation_space),
    )


def rllib_team_env(config: Mapping[str, Any]):
    """The Team level as RLlib's ``MultiAgentEnv``, channels last; ``config`` holds the
    options of ``spill_map_team_v1.parallel_env`` (``split``, ``num_levels``)."""
    from ray.rllib.env.wrappers.pettingzoo_env import ParallelPettingZooEnv

    from kelvane_lab.envs.spill_map_team_v1 import parallel_env

    class TeamEnv(ParallelPettingZooEnv):
        def __init__(self, env):
            super().__init__(env)
            self.observation_space = gym.spaces.Dict(
                {agent: _channels_last(env.observation_space(agent)) for agent in self._agent_ids}
            )

        def reset(self, *, seed=None, options=None):
            observations, infos = super().reset(seed=seed, options=options)
            return _transposed(observations), infos

        def step(self, action_dict):
            observations, *rest = super().step(action_dict)
            return (_transposed(observations), *rest)

    return TeamEnv(parallel_env(**dict(config)))


def _transposed(observations: dict) -> dict:
    return {agent: _to_channels_last(value) for agent, value in observations.items()}


def register_rllib_envs() -> None:
    """Registers ``kelvane/SpillMap-v0``, the single-drone levels and the Team level with Ray
    Tune's registry, under their Gymnasium ids (see the module's documentation)."""
    from functools import partial

    from ray.tune.registry import register_env

    for env_id in (SPILL_MAP_ID, *(level.id for level in ALL_LEVELS)):
        if env_id == TEAM_ID:
            register_env(env_id, rllib_team_env)
        else:
            register_env(env_id, partial(rllib_env, env_id))
