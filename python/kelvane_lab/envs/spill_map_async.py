"""``SpillMapAsyncEnv``: the spill-map envs stepped asynchronously, in EnvPool's send/recv form.

``send(actions, env_ids)`` hands steps of some envs to C++ worker threads and returns at once;
``recv()`` waits for the first ``batch_size`` envs to finish and returns their results with their
ids (``info["env_id"]``), in the order they finished, while the others keep stepping. An env's
trajectory depends only on its seed and its actions, never on timing: the same seeds and, per
env, the same actions give each env the results it has in ``SpillMapVectorEnv`` (tested).

    envs = SpillMapAsyncEnv(num_envs=16, batch_size=8)
    envs.async_reset(seed=0)
    observations, rewards, terminated, truncated, info = envs.recv()  # 8 reset envs
    while ...:
        envs.send(policy(observations), info["env_id"])
        observations, rewards, terminated, truncated, info = envs.recv()
"""

import numbers

import numpy as np
from gymnasium.vector import AutoresetMode

from kelvane_lab import _native
from kelvane_lab.envs.spill_map import SpillMapEnv, _options
from kelvane_lab.envs.spill_map_vector import (
    env_and_thread_counts,
    env_seeds,
    seed_first_resets,
)

__all__ = ["SpillMapAsyncEnv"]


class SpillMapAsyncEnv:
    """``num_envs`` spill-map envs stepped asynchronously by C++ threads.

    Args:
        num_envs: the number of envs (>= 1).
        batch_size: how many envs ``recv`` returns (1..num_envs); default ``num_envs``.
        map, observation_dtype, **config: as for ``SpillMapEnv``.
        num_threads: worker threads; default the cores this process may run on, at most
            ``num_envs``.
        autoreset_mode: ``NextStep`` (the default: the step after an episode's end resets the
            env) or ``SameStep`` (the ending step resets it; ``final_obs``/``final_info`` in the
            info); ``Disabled`` is refused, as an ended env would wait forever for its reset.

    ``recv`` returns observations, rewards, terminated, truncated (one row per received env) and
    an info with ``env_id``, ``coverage``, ``iou``, ``episode_step`` and, for the envs whose
    episode ended in that step, ``episode`` (``r``, ``l``, ``coverage``, ``iou``,
    ``first_detection``) with its ``_episode`` mask. After ``async_reset`` the envs are ready
    with their reset observations (reward 0), ``batch_size`` per ``recv``.
    """

    def __init__(
        self,
        num_envs=1,
        batch_size=None,
        map=None,
        num_threads=None,
        autoreset_mode=AutoresetMode.NEXT_STEP,
        observation_dtype="float32",
        **config,
    ):
        num_envs, num_threads = env_and_thread_counts(num_envs, num_threads)
        batch_size = num_envs if batch_size is None else batch_size
        if isinstance(batch_size, bool) or not isinstance(batch_size, numbers.Integral):
            raise TypeError(f"batch_size must be an int, got {batch_size!r}")
        self.autoreset_mode = AutoresetMode(autoreset_mode)
        single = SpillMapEnv(map=map, observation_dtype=observation_dtype, **config)
        self.num_envs = int(num_envs)
        self.batch_size = int(batch_size)
        self.single_observation_space = single.observation_space
        self.single_action_space = single.action_space
        self._async: _native.SpillMapAsync | None = _native.SpillMapAsync(
            single._maps,
            single.task.config,
            self.num_envs,
            self.batch_size,
            num_threads,
            self.autoreset_mode.value,
            single.observation_dtype,
        )
        self._engine_seeded = np.zeros(self.num_envs, dtype=np.bool_)
        self._observation_shape = single.observation_space.shape

    def async_reset(self, seed=None, options=None):
        """Resets every env (env i with ``seed + i``, or a list of one seed or None per env)
        and makes them ready: the next ``recv`` calls return their reset observations."""
        seeds = env_seeds(seed, self.num_envs)
        seed_first_resets(seeds, np.ones(self.num_envs, dtype=np.bool_), self._engine_seeded)
        self._open().reset(seeds, **_options(options))
        self._engine_seeded[:] = True

    def send(self, actions, env_id):
        """Queues one step of each env of ``env_id`` with the matching action."""
        ids = np.asarray(env_id)
        actions = np.asarray(actions)
        if ids.ndim != 1 or actions.shape != ids.shape:
            raise ValueError(
                f"actions and env_id must be 1-D and of one length, got {actions.shape} and "
                f"{ids.shape}"
            )
        if not np.issubdtype(ids.dtype, np.integer) or not np.issubdtype(actions.dtype, np.integer):
            raise ValueError("actions and env_id must be integers")
        if ids.size and (ids.min() < 0 or ids.max() >= self.num_envs):
            raise ValueError(f"env ids must be in 0..{self.num_envs - 1}, got {ids.tolist()}")
        if actions.size and (actions.min() < 0 or actions.max() > 8):
            raise ValueError(f"actions must be in 0..8, got {actions.tolist()}")
        self._open().send(ids.astype(np.int64).tolist(), actions.astype(np.int64).tolist())

    def recv(self):
        """The results of the first ``batch_size`` envs to finish."""
        out = self._open().recv()
        shape = (len(out["env_id"]), *self._observation_shape)
        info = {
            "env_id": out["env_id"],
            "coverage": out["coverage"],
            "iou": out["iou"],
            "episode_step": out["episode_step"],
        }
        final = out["final"]
        if final["mask"].any():
            mask = final["mask"]
            final_obs = np.full(mask.size, None, dtype=object)
            for k in np.flatnonzero(mask):
                final_obs[k] = final["observations"][k, 0].copy()
            info["final_obs"] = final_obs
            info["_final_obs"] = mask.copy()
            info["final_info"] = {key: final[key] for key in ("coverage", "iou", "episode_step")}
            info["_final_info"] = mask.copy()
        episodes = out["episodes"]
        if episodes["mask"].any():
            info["episode"] = {
                "r": episodes["r"][:, 0],
                "l": episodes["l"],
                "coverage": episodes["coverage"],
                "iou": episodes["iou"],
                "first_detection": episodes["first_detection"],
            }
            info["_episode"] = episodes["mask"]
        return (
            out["observations"].reshape(shape),
            out["rewards"][:, 0],
            out["terminated"],
            out["truncated"],
            info,
        )

    def close(self):
        """Stops the worker threads (after the steps in flight) and frees the envs."""
        self._async = None

    def _open(self):
        if self._async is None:
            raise RuntimeError("the env is closed")
        return self._async
