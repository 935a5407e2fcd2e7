"""Stable-Baselines3 on the C++ vector env: ``SpillMapSB3VecEnv`` is an SB3 ``VecEnv`` over a
``SpillMapVectorEnv``, so that ``PPO("MlpPolicy", vec_env)`` (or ``"CnnPolicy"``) steps the envs
in C++ threads instead of one Python env at a time (needs the ``train`` extra).

It follows SB3's own conventions, as its ``DummyVecEnv`` over ``Monitor``-wrapped envs does: an
env whose episode ends is reset in the same step, its last observation is in its info as
``terminal_observation`` and ``TimeLimit.truncated`` tells a time limit from a termination;
``seed(s)`` seeds env i with ``s + i`` at the next ``reset()``; the info of an ended episode has
``episode`` (``r`` return, ``l`` length, ``t`` seconds since the vec env was made), as
``Monitor`` writes it, and the ended episode's ``coverage``, ``iou`` and ``episode_step``.

    from stable_baselines3 import PPO
    from kelvane_lab.envs.sb3 import SpillMapSB3VecEnv
    vec_env = SpillMapSB3VecEnv.for_level("Easy", num_envs=16, version=2)
    PPO("MlpPolicy", vec_env, seed=0).learn(100_000)

``CnnPolicy`` takes the uint8 observations (``observation_dtype="uint8"``) with
``SmallWindowCNN`` as its features extractor: SB3's default one needs images of at least
36 x 36 cells, the env's windows are 2 view_radius + 1 wide (view_radius >= 3, so that SB3
reads the 7 channels as the first axis).

    vec_env = SpillMapSB3VecEnv(8, observation_dtype="uint8", view_radius=5)
    PPO("CnnPolicy", vec_env, policy_kwargs={"features_extractor_class": SmallWindowCNN})
"""

from __future__ import annotations

import time
from collections.abc import Sequence
from typing import Any

import numpy as np
from gymnasium.vector import AutoresetMode
from stable_baselines3.common.vec_env.base_vec_env import VecEnv, VecEnvIndices

from kelvane_lab.envs.spill_map_vector import SpillMapVectorEnv

__all__ = ["SmallWindowCNN", "SpillMapSB3VecEnv"]

_INFO_KEYS = ("coverage", "iou", "episode_step")
_STEP_KEYS = (*_INFO_KEYS, "TimeLimit.truncated")


def _small_window_cnn():
    import torch
    from stable_baselines3.common.torch_layers import BaseFeaturesExtractor
    from torch import nn

    class SmallWindowCNN(BaseFeaturesExtractor):
        """Two 3 x 3 convolutions (the second with stride 2) and a linear layer: a features
        extractor for CnnPolicy on the spill map's small observation windows."""

        def __init__(self, observation_space, features_dim: int = 128) -> None:
            super().__init__(observation_space, features_dim)
            channels = observation_space.shape[0]
            self.cnn = nn.Sequential(
                nn.Conv2d(channels, 32, 3, padding=1),
                nn.ReLU(),
                nn.Conv2d(32, 64, 3, stride=2, padding=1),
                nn.ReLU(),
                nn.Flatten(),
            )
            with torch.no_grad():
                sample = torch.zeros((1, *observation_space.shape))
                flat = self.cnn(sample).shape[1]
            self.linear = nn.Sequential(nn.Linear(flat, features_dim), nn.ReLU())

        def forward(self, observations):
            return self.linear(self.cnn(observations))

    return SmallWindowCNN


SmallWindowCNN = _small_window_cnn()


class SpillMapSB3VecEnv(VecEnv):
    """SB3's ``VecEnv`` over the C++ vector env.

    Args:
        num_envs, map, render_mode, num_threads, **config: as for ``SpillMapVectorEnv``
            (``kelvane/SpillMap-v0``'s arguments); or give ``vector_env``, a
            ``SpillMapVectorEnv`` made with ``autoreset_mode="SameStep"``, instead.
    """

    def __init__(
        self,
        num_envs: int = 1,
        map: Any = None,
        render_mode: str | None = None,
        num_threads: int | None = None,
        *,
        vector_env: SpillMapVectorEnv | None = None,
        **config: Any,
    ) -> None:
        if vector_env is None:
            vector_env = SpillMapVectorEnv(
                num_envs,
                map=map,
                render_mode=render_mode,
                num_threads=num_threads,
                autoreset_mode=AutoresetMode.SAME_STEP,
                **config,
            )
        elif vector_env.autoreset_mode != AutoresetMode.SAME_STEP:
            raise ValueError(
                "SpillMapSB3VecEnv needs a vector env made with autoreset_mode='SameStep' (SB3 "
                "resets an ended episode in the step that ends it), got "
                f"{vector_env.autoreset_mode}"
            )
        self.vector_env = vector_env
        self._returns = np.zeros(vector_env.num_envs)
        self._lengths = np.zeros(vector_env.num_envs, dtype=np.int64)
        self._began = time.time()
        self._actions: np.ndarray | None = None
        super().__init__(
            vector_env.num_envs,
            vector_env.single_observation_space,
            vector_env.single_action_space,
        )

    @classmethod
    def for_level(
        cls,
        level: str,
        num_envs: int = 1,
        *,
        version: int = 1,
        split: str = "train",
        num_levels: int | None = None,
        render_mode: str | None = None,
        num_threads: int | None = None,
        observation_dtype: str = "float32",
    ) -> SpillMapSB3VecEnv:
        """A benchmark level (``"Easy"``, ``"Medium"``, ``"Hard"``, ``"Coast"``;
        ``kelvane_lab.envs.suite``) of version ``version`` (1 or 2) as SB3's vec env."""
        from kelvane_lab.envs.suite import level_vector_env

        vector_env = level_vector_env(
            level,
            num_envs,
            version=version,
            split=split,
            num_levels=num_levels,
            render_mode=render_mode,
            num_threads=num_threads,
            autoreset_mode=AutoresetMode.SAME_STEP,
            observation_dtype=observation_dtype,
        )
        return cls(vector_env=vector_env)

    def reset(self) -> np.ndarray:
        options = self._options[0]
        if any(o != options for o in self._options):
            raise ValueError("SpillMapSB3VecEnv resets every env with the same options")
        observations, infos = self.vector_env.reset(
            seed=list(self._seeds), options=dict(options) or None
        )
        self.reset_infos = [
            {key: infos[key][i].item() for key in _INFO_KEYS if key in infos}
            for i in range(self.num_envs)
        ]
        self._returns[:] = 0.0
        self._lengths[:] = 0
        self._reset_seeds()
        self._reset_options()
        return np.asarray(observations)

    def step_async(self, actions: np.ndarray) -> None:
        self._actions = np.asarray(actions).reshape(self.num_envs)

    def step_wait(self):
        if self._actions is None:
            raise RuntimeError("step_wait() without step_async()")
        actions, self._actions = self._actions, None
        observations, rewards, terminated, truncated, infos = self.vector_env.step(actions)
        dones = terminated | truncated
        self._returns += rewards
        self._lengths += 1
        columns = [infos[key].tolist() for key in _INFO_KEYS]
        columns.append((truncated & ~terminated).tolist())
        out: list[dict[str, Any]] = [
            dict(zip(_STEP_KEYS, row, strict=True)) for row in zip(*columns, strict=False)
        ]
        ended = np.flatnonzero(dones)
        if ended.size:
            seconds = round(time.time() - self._began, 6)
            final = infos["final_info"]
            for i in ended:
                info = out[i]
                # The reset's status replaced the ended episode's: report the ended one's.
                info.update({key: final[key][i].item() for key in _INFO_KEYS})
                info["terminal_observation"] = infos["final_obs"][i]
                info["episode"] = {
                    "r": round(float(self._returns[i]), 6),
                    "l": int(self._lengths[i]),
                    "t": seconds,
                }
            self._returns[ended] = 0.0
            self._lengths[ended] = 0
        return observations, rewards.astype(np.float32), dones, out

    def close(self) -> None:
        self.vector_env.close()

    def get_images(self) -> Sequence[np.ndarray | None]:
        return list(self.vector_env.render())

    def _indices(self, indices: VecEnvIndices) -> list[int]:
        if indices is None:
            return list(range(self.num_envs))
        if isinstance(indices, int):
            return [indices]
        return list(indices)

    # The envs live in C++: they share every attribute SB3 asks about (render mode, spaces).
    def get_attr(self, attr_name: str, indices: VecEnvIndices = None) -> list[Any]:
        shared = {
            "render_mode": self.vector_env.render_mode,
            "observation_space": self.vector_env.single_observation_space,
            "action_space": self.vector_env.single_action_space,
            "metadata": self.vector_env.metadata,
        }
        if attr_name not in shared:
            raise AttributeError(f"SpillMapSB3VecEnv's envs have no attribute {attr_name!r}")
        return [shared[attr_name] for _ in self._indices(indices)]

    def set_attr(self, attr_name: str, value: Any, indices: VecEnvIndices = None) -> None:
        raise AttributeError(
            f"SpillMapSB3VecEnv's envs are C++ tasks: {attr_name!r} cannot be set; make a new "
            "vec env with other arguments"
        )

    def env_method(
        self, method_name: str, *method_args, indices: VecEnvIndices = None, **method_kwargs
    ) -> list[Any]:
        if method_name == "render":
            frames = self.vector_env.render()
            return [frames[i] for i in self._indices(indices)]
        raise AttributeError(f"SpillMapSB3VecEnv's envs have no method {method_name!r}")

    def env_is_wrapped(self, wrapper_class: type, indices: VecEnvIndices = None) -> list[bool]:
        # Episode statistics are reported here as Monitor reports them.
        from stable_baselines3.common.monitor import Monitor

        return [wrapper_class is Monitor for _ in self._indices(indices)]
