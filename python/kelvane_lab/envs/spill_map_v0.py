"""``spill_map_v0``: several drones map one spreading spill (PettingZoo ``ParallelEnv``).

``parallel_env(n_agents=3)`` builds the env; ``env()`` is the same env in PettingZoo's AEC form
(``raw_env``, the ``parallel_to_aec`` conversion, in the order-enforcing wrapper). The drones
are ``"drone_0"`` to ``"drone_{n-1}"``; every drone acts every step, and all of them stay until
the episode ends, when they all terminate (coverage goal reached) or all truncate
(``max_episode_steps``) together; ``agents`` is then empty until the next ``reset``.

The task is the C++ class ``SpillMapTask`` (src/envs/spill_map_task.hpp), the one the
single-agent ``kelvane/SpillMap-v0`` runs: with ``n_agents=1`` both envs give the same
observations and rewards for the same seed and actions.

Spaces, the same for every drone (``observation_space(agent)`` and ``action_space(agent)``
return the same object on every call):
    observation: float32 Box in [0, 1] of shape (C, W, W), W = 2 view_radius + 1, C = 8 with
        several drones (the 7 channels of the single env, then 1 where another drone is in the
        window), 7 with one;
    action: Discrete(9), 0 stay, 1..8 move N, NE, E, SE, S, SW, W, NW (a move onto land or off
        the map is refused and costs ``land_penalty``).
``state()`` is the whole map's concentration min(1, count / cap), float32 (R, C), inside
``state_space`` = Box(0, 1, (R, C), float32) of the episode's map.

``infos[agent]`` after a step holds ``own_reward`` (own_i of the rewards below) and
``team_reward`` (team), and, like the single env, ``coverage``, ``iou`` and ``episode_step`` of
the episode; after ``reset`` the last three.

Rewards (stated once, in ``kelvane_lab.envs.config_reference.REWARD``):
"""

import numbers
import textwrap
import warnings
from typing import Any

import numpy as np
from gymnasium import spaces
from pettingzoo import ParallelEnv
from pettingzoo.utils.conversions import parallel_to_aec_wrapper
from pettingzoo.utils.wrappers import OrderEnforcingWrapper

from kelvane_lab import _native
from kelvane_lab.envs.config_reference import REWARD
from kelvane_lab.envs.levels import task_maps
from kelvane_lab.envs.rendering import render_task
from kelvane_lab.envs.spill_map import (
    _ACTIONS,
    RESET_OPTIONS,
    _options,
    check_seed,
    make_task_config,
)

__all__ = ["SpillMapParallelEnv", "env", "parallel_env", "raw_env"]

__doc__ = f"{__doc__}\n{textwrap.indent(REWARD, '    ')}\n"


def _task_config(n_agents, config):
    if isinstance(n_agents, bool) or not isinstance(n_agents, numbers.Integral):
        raise TypeError(f"n_agents must be an int, got {n_agents!r}")
    if n_agents < 1:
        raise ValueError(f"n_agents must be >= 1, got {n_agents}")
    return make_task_config(config, int(n_agents), caller="SpillMapParallelEnv.__init__")


class SpillMapParallelEnv(ParallelEnv):
    """Several drones map one spreading spill; see the module's docstring.

    Args:
        n_agents: number of drones (>= 1).
        map: None for the bundled 64 x 64 Saronic Gulf map, the path of a map file, a 2-D
            integer array of cell codes (1 water), or a list of these of one shape: then each
            episode draws its map from the list.
        render_mode: None, or "rgb_array": ``render()`` then returns the current state as an
            (H, W, 3) uint8 frame, drone k in ``rendering.DRONE_COLOURS[k]``
            (``kelvane_lab.envs.rendering``).
        **config: any field of the task's config except ``n_agents``, for example
            ``view_radius=5``, ``max_episode_steps=200``, ``team_weight=0.8``.

    A pickled env is restored at its constructor state (no episode): reset it after loading.
    """

    metadata: dict[str, Any] = {  # noqa: RUF012 (PettingZoo's convention: a class dict)
        "name": "spill_map_v0",
        "render_modes": ["rgb_array"],
        "render_fps": 10,
        "is_parallelizable": True,
    }

    def __init__(self, n_agents=3, map=None, render_mode=None, **config):
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(
                f"render_mode {render_mode!r} is not supported; spill_map_v0 renders "
                f"{self.metadata['render_modes']} or nothing (render_mode=None)"
            )
        self.render_mode = render_mode
        self._arguments = {
            "n_agents": n_agents,
            "map": map,
            "config": dict(config),
            "render_mode": render_mode,
        }
        task_config = _task_config(n_agents, config)
        maps, shapes = task_maps(map)
        if len(shapes) != 1:
            raise ValueError(
                f"the maps must share one shape (the state's), got shapes {sorted(shapes)}"
            )
        self._maps = maps
        self._task = _native.SpillMapTask(maps, task_config)

        self.possible_agents = [f"drone_{i}" for i in range(task_config.n_agents)]
        self.agents = []
        window = self._task.window
        # One space object per drone, built once: observation_space(agent) and
        # action_space(agent) return it on every call, so seeding it sticks.
        self.observation_spaces = {
            agent: spaces.Box(0.0, 1.0, (self._task.channels, window, window), np.float32)
            for agent in self.possible_agents
        }
        self.action_spaces = {agent: spaces.Discrete(_ACTIONS) for agent in self.possible_agents}
        self.state_space = spaces.Box(0.0, 1.0, shapes.pop(), np.float32)
        self._engine_seeded = False
        self._started = False

    @property
    def task(self):
        """The C++ task (read-only use: its config, positions, map index)."""
        return self._task

    def observation_space(self, agent):
        try:
            return self.observation_spaces[agent]
        except KeyError:
            raise KeyError(f"no agent {agent!r}; agents: {self.possible_agents}") from None

    def action_space(self, agent):
        try:
            return self.action_spaces[agent]
        except KeyError:
            raise KeyError(f"no agent {agent!r}; agents: {self.possible_agents}") from None

    def reset(self, seed=None, options=None):
        """Starts an episode; every drone is back in ``agents``.

        Seeding as in the single env: with a ``seed`` (0 <= seed < 2**32) the task's episode
        engine is reseeded with it; without one it continues, except on the first reset, where
        its seed is drawn from fresh entropy. ``options``: ``start_distance`` (int >= 0),
        ``num_sources`` (int >= 1), ``wind_strength`` (float >= 0), each for this episode only;
        other keys are ignored with a warning (PettingZoo passes envs options of its own).
        """
        check_seed(seed)
        if isinstance(options, dict):
            unknown = sorted(str(key) for key in options if key not in RESET_OPTIONS)
            if unknown:
                warnings.warn(
                    f"unknown reset options {unknown} ignored; known: {list(RESET_OPTIONS)}",
                    UserWarning,
                    stacklevel=2,
                )
            options = {key: value for key, value in options.items() if key in RESET_OPTIONS}
        checked = _options(options)
        if seed is not None:
            engine_seed = int(seed)
        elif not self._engine_seeded:
            engine_seed = int(np.random.default_rng().integers(0, 2**32))
        else:
            engine_seed = None
        observations, info = self._task.reset(engine_seed, **checked)
        self._engine_seeded = True
        self._started = True
        self.agents = list(self.possible_agents)
        return (
            {agent: observations[i] for i, agent in enumerate(self.agents)},
            {agent: dict(info) for agent in self.agents},
        )

    def step(self, actions):
        """One step of every drone: ``actions`` maps each agent in ``agents`` to 0..8."""
        if not self._started:
            raise RuntimeError("step before reset")
        if not self.agents:
            raise RuntimeError("the episode is over; call reset")
        if not isinstance(actions, dict) or set(actions) != set(self.agents):
            given = sorted(actions) if isinstance(actions, dict) else actions
            raise ValueError(
                f"actions must map every agent of {self.agents} to an action, got {given!r}"
            )
        for agent, action in actions.items():
            if not self.action_spaces[agent].contains(action):
                raise ValueError(
                    f"action of {agent} must be an int in 0..{_ACTIONS - 1}, got {action!r}"
                )
        observations, rewards, terminated, truncated, info = self._task.step(
            np.array([actions[agent] for agent in self.possible_agents], dtype=np.int32)
        )
        own, team = self._task.own_shares, self._task.team_share
        agents = self.agents
        result = (
            {agent: observations[i] for i, agent in enumerate(agents)},
            {agent: float(rewards[i]) for i, agent in enumerate(agents)},
            dict.fromkeys(agents, terminated),
            dict.fromkeys(agents, truncated),
            {
                agent: {**info, "own_reward": own[i], "team_reward": team}
                for i, agent in enumerate(agents)
            },
        )
        if terminated or truncated:
            self.agents = []
        return result

    def state(self):
        """The whole map's concentration min(1, count / cap) now: float32 (R, C), a new array."""
        if not self._started:
            raise RuntimeError("state before reset")
        return self._task.density()

    def render(self):
        """The current state as an (H, W, 3) uint8 frame with render_mode "rgb_array" (land,
        water shaded by density, the sensed area tinted, every drone), else None."""
        if self.render_mode is None:
            return None
        if not self._started:
            raise RuntimeError("render before reset")
        return render_task(self._task)

    def close(self):
        pass

    def __getstate__(self):
        return dict(self._arguments)

    def __setstate__(self, state):
        type(self).__init__(
            self,
            state["n_agents"],
            state["map"],
            render_mode=state.get("render_mode"),
            **state["config"],
        )


def parallel_env(n_agents=3, map=None, render_mode=None, **config):
    """The multi-agent spill-mapping env (``SpillMapParallelEnv``)."""
    return SpillMapParallelEnv(n_agents=n_agents, map=map, render_mode=render_mode, **config)


class raw_env(parallel_to_aec_wrapper):
    """The AEC form without PettingZoo's order-enforcing wrapper: the drones act in turn and
    the task steps after the last one."""

    def __init__(self, n_agents=3, map=None, render_mode=None, **config):
        super().__init__(parallel_env(n_agents, map, render_mode, **config))


def env(n_agents=3, map=None, render_mode=None, **config):
    """The AEC form, ``raw_env`` in PettingZoo's order-enforcing wrapper (what
    ``pettingzoo.utils.parallel_to_aec`` makes of ``parallel_env``)."""
    return OrderEnforcingWrapper(raw_env(n_agents, map, render_mode, **config))
