"""``SpillMapVectorEnv``: N ``kelvane/SpillMap-v0`` envs stepped together in C++.

The N spill-map tasks live in one C++ batch (``_native.SpillMapBatch``,
src/envs/spill_map_batch.hpp) that a persistent thread pool steps with the GIL released; autoreset
happens in C++ as well. The results equal ``gymnasium.vector.SyncVectorEnv`` over ``SpillMapEnv``
with the same arguments and seeds, step for step, in each autoreset mode, and do not depend on the
number of threads.
"""

import numbers
import os
import time

import numpy as np
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from kelvane_lab import _native
from kelvane_lab.envs.rendering import render_task
from kelvane_lab.envs.spill_map import SpillMapEnv, _options, check_seed

_STATUS_MASK_KEYS = tuple((key, f"_{key}") for key in ("coverage", "iou", "episode_step"))


def _check_reset_mask(mask, num_envs):
    """The checks ``SyncVectorEnv.reset`` makes of ``options["reset_mask"]``, with its errors."""
    if not isinstance(mask, np.ndarray):
        raise TypeError(f"`options['reset_mask']` must be a numpy array, got {type(mask)}")
    if mask.shape != (num_envs,):
        raise ValueError(
            f"`options['reset_mask']` must have shape `({num_envs},)`, got {mask.shape}"
        )
    if mask.dtype != np.bool_:
        raise TypeError(f"`options['reset_mask']` must have `dtype=np.bool_`, got {mask.dtype}")
    if not np.any(mask):
        raise ValueError(
            "`options['reset_mask']` must contain a boolean array with at least one True value, "
            f"got reset_mask={mask}"
        )
    return mask


def env_and_thread_counts(num_envs, num_threads):
    """``num_envs`` (an int >= 1) and ``num_threads`` (an int >= 1, or None for the cores this
    process may run on, at most ``num_envs``), checked."""
    if isinstance(num_envs, bool) or not isinstance(num_envs, numbers.Integral):
        raise TypeError(f"num_envs must be an int, got {num_envs!r}")
    if num_envs < 1:
        raise ValueError(f"num_envs must be >= 1, got {num_envs}")
    if num_threads is None:
        return int(num_envs), min(len(os.sched_getaffinity(0)), int(num_envs))
    if isinstance(num_threads, bool) or not isinstance(num_threads, numbers.Integral):
        raise TypeError(f"num_threads must be an int or None, got {num_threads!r}")
    if num_threads < 1:
        raise ValueError(f"num_threads must be >= 1, got {num_threads}")
    return int(num_envs), int(num_threads)


def env_seeds(seed, num_envs):
    """One seed or None per env, as ``SyncVectorEnv.reset`` takes them: None, an int (env i
    gets ``seed + i``) or a list of one seed or None per env."""
    if seed is None:
        return [None] * num_envs
    if isinstance(seed, numbers.Integral) and not isinstance(seed, bool):
        return [check_seed(seed + i) for i in range(num_envs)]
    seeds = [check_seed(s) for s in seed]
    if len(seeds) != num_envs:
        raise ValueError(
            "If seeds are passed as a list the length must match "
            f"num_envs={num_envs} but got length={len(seeds)}."
        )
    return seeds


def seed_first_resets(seeds, selected, engine_seeded):
    """``seeds`` with a seed from fresh entropy for each selected env reset for the first time
    without one, as an unseeded ``SpillMapEnv`` draws its first."""
    entropy = None
    for i, seed in enumerate(seeds):
        if selected[i] and seed is None and not engine_seeded[i]:
            entropy = entropy or np.random.default_rng()
            seeds[i] = int(entropy.integers(0, 2**32))
    return seeds


class SpillMapVectorEnv(VectorEnv):
    """``num_envs`` spill-map envs stepped together by C++ threads.

    Args:
        num_envs: the number of envs (>= 1).
        map, render_mode, **config: as for ``SpillMapEnv``; every env gets the same ones.
            ``render()`` returns a tuple of one frame per env, as ``SyncVectorEnv`` does.
        num_threads: threads that step the envs (the caller's thread and ``num_threads - 1``
            workers); default: the cores this process may run on, at most ``num_envs``.
        autoreset_mode: a ``gymnasium.vector.AutoresetMode`` or its value (``"NextStep"``,
            ``"SameStep"``, ``"Disabled"``); default ``NEXT_STEP``.
        episode_statistics: report each ended episode in the infos as Gymnasium's
            ``RecordEpisodeStatistics`` does (``episode`` with ``r``, ``l``, ``t``, and the
            ``_episode`` mask), kept in C++, with the task's figures at the end besides:
            ``coverage``, ``iou`` and ``first_detection`` (the episode step at which the
            drone first saw contamination, -1 if it never did). Do not wrap the env in
            ``RecordEpisodeStatistics`` as well. Default False.
        observation_dtype: "float32" or "uint8", as for ``SpillMapEnv``; the C++ threads
            write the bytes, so the arrays handed to Python are a quarter of the size.

    Seeds and autoreset as in ``SyncVectorEnv``: ``reset(seed=s)`` seeds env i with ``s + i`` (a
    list gives one seed or None per env); an env reset without a seed continues its episode
    engine (on its first reset its seed is drawn from fresh entropy, as an unseeded
    ``SpillMapEnv`` draws it); autoresets use no seed and no options. With autoreset disabled,
    ended envs are reset by ``reset(options={"reset_mask": mask})`` and stepping one before that
    raises RuntimeError, before any env changes. Every call returns new arrays owned by the caller.

    ``infos`` have Gymnasium's vector form: ``coverage``, ``iou`` and ``episode_step`` arrays with
    their ``_key`` masks; with ``SAME_STEP``, ``final_obs`` (an object array of the ended
    episodes' last observations) and ``final_info`` (their infos), with masks, for the envs whose
    episode ended in the step.
    """

    metadata = {  # noqa: RUF012 (Gymnasium's convention: a class dict)
        **SpillMapEnv.metadata,
        "autoreset_mode": AutoresetMode.NEXT_STEP,
    }

    def __init__(
        self,
        num_envs=1,
        map=None,
        render_mode=None,
        num_threads=None,
        autoreset_mode=AutoresetMode.NEXT_STEP,
        episode_statistics=False,
        observation_dtype="float32",
        **config,
    ):
        num_envs, num_threads = env_and_thread_counts(num_envs, num_threads)
        self.autoreset_mode = (
            autoreset_mode
            if isinstance(autoreset_mode, AutoresetMode)
            else AutoresetMode(autoreset_mode)
        )
        # A single env checks the arguments and gives the spaces and the task's config.
        single = SpillMapEnv(
            map=map, render_mode=render_mode, observation_dtype=observation_dtype, **config
        )

        self.num_envs = int(num_envs)
        self.num_threads = int(num_threads)
        self.render_mode = render_mode
        self.metadata = {**SpillMapEnv.metadata, "autoreset_mode": self.autoreset_mode}
        self.single_observation_space = single.observation_space
        self.single_action_space = single.action_space
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        self._maps = single._maps
        self._batch: _native.SpillMapBatch | None = _native.SpillMapBatch(
            self._maps,
            single.task.config,
            self.num_envs,
            self.num_threads,
            self.autoreset_mode.value,
            single.observation_dtype,
        )
        self._engine_seeded = np.zeros(self.num_envs, dtype=np.bool_)
        self._observation_shape = (self.num_envs, *single.observation_space.shape)
        self.episode_statistics = bool(episode_statistics)
        # When each env's episode began (perf_counter), for the statistics' "t".
        self._episode_starts = np.full(self.num_envs, time.perf_counter())
        self._previous_ends = np.zeros(self.num_envs, dtype=np.bool_)

    def reset(self, *, seed=None, options=None):
        batch = self._open_batch()
        seeds = env_seeds(seed, self.num_envs)
        options = {} if options is None else options
        if not isinstance(options, dict):
            raise TypeError(f"options must be a dict or None, got {type(options).__name__}")
        options = dict(options)
        mask = None
        if "reset_mask" in options:
            mask = _check_reset_mask(options.pop("reset_mask"), self.num_envs)
        checked = _options(options)
        selected = np.ones(self.num_envs, dtype=np.bool_) if mask is None else mask.copy()
        seed_first_resets(seeds, selected, self._engine_seeded)
        observations, status = batch.reset(seeds, mask=mask, **checked)
        self._engine_seeded |= selected
        self._episode_starts[selected] = time.perf_counter()
        self._previous_ends[selected] = False
        return self._observations(observations), self._status_infos(status)

    def step(self, actions):
        batch = self._open_batch()
        actions = np.asarray(actions)
        if actions.shape != (self.num_envs,):
            raise ValueError(f"actions must have shape ({self.num_envs},), got {actions.shape}")
        observations, rewards, terminated, truncated, status, final = batch.step(
            actions.reshape(self.num_envs, 1)
        )
        infos = self._status_infos(status, every_env=True)
        if self.episode_statistics:
            self._add_episode_statistics(batch, infos, terminated | truncated)
        if final is not None:  # some episode ended in this step (same-step autoreset only)
            ended = final["mask"]
            final_obs = np.full(self.num_envs, None, dtype=object)
            for i in np.flatnonzero(ended):
                final_obs[i] = final["observations"][i, 0].copy()
            infos["final_obs"] = final_obs
            infos["_final_obs"] = ended.copy()
            infos["final_info"] = self._status_infos(final)
            infos["_final_info"] = ended.copy()
        return (
            observations.reshape(self._observation_shape),
            rewards[:, 0],
            terminated,
            truncated,
            infos,
        )

    def _add_episode_statistics(self, batch, infos, ends):
        """``episode`` and ``_episode`` as RecordEpisodeStatistics gives them; the returns and
        lengths come from the batch."""
        if self.autoreset_mode != AutoresetMode.SAME_STEP:
            # A next-step autoreset's reset step starts the next episode.
            self._episode_starts[self._previous_ends] = time.perf_counter()
        self._previous_ends = ends.copy()
        episodes = batch.episodes()
        if episodes is not None:
            mask = episodes["mask"]
            seconds = np.round(time.perf_counter() - self._episode_starts, 6)
            infos["episode"] = {
                "r": episodes["r"][:, 0],
                "l": episodes["l"],
                "t": np.where(mask, seconds, 0.0),
                "coverage": episodes["coverage"],
                "iou": episodes["iou"],
                "first_detection": episodes["first_detection"],
            }
            infos["_episode"] = mask
            if self.autoreset_mode == AutoresetMode.SAME_STEP:
                self._episode_starts[mask] = time.perf_counter()

    def render(self):
        """One frame per env, as ``SyncVectorEnv`` gives them: with render_mode "rgb_array" each
        env's (H, W, 3) uint8 frame of its current state, else None per env."""
        if self.render_mode is None:
            return tuple(None for _ in range(self.num_envs))
        batch = self._open_batch()
        return tuple(batch.with_task(i, render_task) for i in range(self.num_envs))

    def close_extras(self, **kwargs):
        """Stops the threads and frees the envs."""
        self._batch = None

    def _open_batch(self):
        if self._batch is None:
            raise RuntimeError("the vector env is closed")
        return self._batch

    def _observations(self, observations):
        return observations.reshape(self._observation_shape)

    def _status_infos(self, status, every_env=False):
        """Gymnasium's vector info form of the status arrays: the values and a mask per key
        (``every_env``: the status reports every env, as a step's does)."""
        mask = status["mask"]
        infos = {}
        if every_env or mask.any():
            for key, mask_key in _STATUS_MASK_KEYS:
                infos[key] = status[key]
                infos[mask_key] = mask.copy()
        return infos
