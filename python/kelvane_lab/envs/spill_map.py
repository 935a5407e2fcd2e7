"""``kelvane/SpillMap-v0``: one drone maps an oil spill that spreads with the simulator.

The task itself (moves, sensing, rewards, episode ends, observations) is the C++ class
``SpillMapTask`` (src/envs/spill_map_task.hpp), shared with the other environments of
kelvane_lab; this class adapts it to the Gymnasium API.
"""

import math
import numbers

import gymnasium as gym
import numpy as np
from gymnasium import spaces

from kelvane_lab import _native
from kelvane_lab.envs.levels import task_maps
from kelvane_lab.envs.rendering import render_task

#: Names of the task's config in declaration order (``_native.SpillMapConfig.fields()``),
#: accepted as keyword arguments by the constructor.
CONFIG_FIELDS = tuple(field["name"] for field in _native.SpillMapConfig.fields())
#: Actions: 0 stay, 1..8 move N, NE, E, SE, S, SW, W, NW.
_ACTIONS = 9
#: Keys accepted in ``reset(options=...)``.
RESET_OPTIONS = ("start_distance", "num_sources", "wind_strength")


def check_seed(seed):
    """A reset seed as an int (or None), refusing anything but None and ints in [0, 2**32)."""
    if seed is not None and not (
        isinstance(seed, numbers.Integral) and not isinstance(seed, bool) and 0 <= int(seed) < 2**32
    ):
        raise ValueError(f"seed must be an int in [0, 2**32) or None, got {seed!r}")
    return None if seed is None else int(seed)


#: Observation dtypes: float32 values in [0, 1], or uint8 bytes floor(v * 255 + 0.5).
OBSERVATION_DTYPES = ("float32", "uint8")


def check_observation_dtype(value):
    """The observation dtype's name ("float32" or "uint8"), refusing others."""
    try:
        name = value if isinstance(value, str) else np.dtype(value).name
    except TypeError:
        name = None
    if name not in OBSERVATION_DTYPES:
        raise ValueError(f"observation_dtype must be 'float32' or 'uint8', got {value!r}")
    return name


def observation_bytes(observation):
    """A float32 observation as the uint8 one: floor(v * 255 + 0.5), in float32 arithmetic as the
    C++ vector env computes it."""
    return (observation * np.float32(255.0) + np.float32(0.5)).astype(np.uint8)


def make_task_config(config, n_agents=1, caller="SpillMapEnv.__init__"):
    """The task's config from keyword arguments of ``caller``: any field of ``CONFIG_FIELDS``
    but ``n_agents``, given separately. Unknown names raise TypeError in Python's own words
    ("got an unexpected keyword argument", which wrappers such as TorchRL's look for), values of
    the wrong type TypeError too."""
    task_config = _native.SpillMapConfig()
    task_config.n_agents = n_agents
    for name, value in config.items():
        if name == "n_agents" or name not in CONFIG_FIELDS:
            raise TypeError(
                f"{caller}() got an unexpected keyword argument {name!r} "
                f"(config fields: {', '.join(CONFIG_FIELDS)})"
            )
        kind = type(getattr(task_config, name))
        try:
            setattr(task_config, name, value)
        except TypeError:
            raise TypeError(f"argument {name!r} must be {kind.__name__}, got {value!r}") from None
    return task_config


def _integer(name, value, minimum):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"option {name!r} must be an int, got {value!r}")
    if value < minimum:
        raise ValueError(f"option {name!r} must be >= {minimum}, got {value}")
    return int(value)


def _options(options):
    """The reset options as keyword arguments of the task's reset, checked."""
    if options is None:
        return {}
    if not isinstance(options, dict):
        raise TypeError(f"options must be a dict or None, got {type(options).__name__}")
    unknown = sorted(set(options) - set(RESET_OPTIONS))
    if unknown:
        raise ValueError(f"unknown reset options {unknown}; known: {list(RESET_OPTIONS)}")
    checked = {}
    if "start_distance" in options:
        checked["start_distance"] = _integer("start_distance", options["start_distance"], 0)
    if "num_sources" in options:
        checked["num_sources"] = _integer("num_sources", options["num_sources"], 1)
    if "wind_strength" in options:
        value = options["wind_strength"]
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"option 'wind_strength' must be a number, got {value!r}")
        if not (math.isfinite(value) and float(value) >= 0):
            raise ValueError(f"option 'wind_strength' must be finite and >= 0, got {value}")
        checked["wind_strength"] = float(value)
    return checked


class SpillMapEnv(gym.Env):
    """A drone maps a spreading spill (see docs/envs.md).

    Args:
        map: None for the bundled 64 x 64 Saronic Gulf map, the path of a map file, a 2-D
            integer array of cell codes (1 water), or a list of these: then each episode draws
            its map from the list (the first draw of the episode engine); or a
            ``kelvane_lab.envs.levels.ProceduralMaps``: each episode draws a level of its set
            and plays on that level's generated map.
        render_mode: None, or "rgb_array": ``render()`` then returns the current state as an
            (H, W, 3) uint8 frame (``kelvane_lab.envs.rendering``).
        observation_dtype: "float32" (the default: values in [0, 1]) or "uint8" (the same
            values as bytes 0..255, floor(v * 255 + 0.5): a quarter of the memory, the form
            image policies such as Stable-Baselines3's CnnPolicy expect).
        **config: any field of the task's config (``CONFIG_FIELDS``) except ``n_agents``, for
            example ``view_radius=5``, ``max_episode_steps=200``, ``coverage_goal=0.7``.

    Observation: float32 (7, W, W) in [0, 1], W = 2 view_radius + 1. Action: Discrete(9),
    0 stay, 1..8 move N, NE, E, SE, S, SW, W, NW. ``info`` holds ``coverage``, ``iou`` and
    ``episode_step``. Each ``step``/``reset`` returns a new observation array.

    A pickled env is restored at its constructor state (no episode): reset it after loading.
    """

    metadata = {  # noqa: RUF012 (Gymnasium's convention: a class dict)
        "render_modes": ["rgb_array"],
        "render_fps": 10,
    }

    def __init__(self, map=None, render_mode=None, observation_dtype="float32", **config):
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(
                f"render_mode {render_mode!r} is not supported; SpillMapEnv renders "
                f"{self.metadata['render_modes']} or nothing (render_mode=None)"
            )
        self.render_mode = render_mode
        self.observation_dtype = check_observation_dtype(observation_dtype)
        self._map_argument = map
        self._config_arguments = dict(config)
        if "n_agents" in config:
            raise TypeError("SpillMapEnv has one drone; n_agents is not an argument")
        task_config = make_task_config(config, caller=f"{type(self).__name__}.__init__")
        maps, _ = task_maps(map)
        self._maps = maps
        self._task = _native.SpillMapTask(maps, task_config)
        window = self._task.window
        shape = (self._task.channels, window, window)
        if self.observation_dtype == "uint8":
            self.observation_space: spaces.Box = spaces.Box(0, 255, shape, np.uint8)
        else:
            self.observation_space = spaces.Box(0.0, 1.0, shape, np.float32)
        self.action_space = spaces.Discrete(_ACTIONS)
        self._engine_seeded = False

    @property
    def task(self):
        """The C++ task (read-only use: its config, positions, map index)."""
        return self._task

    def reset(self, *, seed=None, options=None):
        """Starts an episode.

        With a ``seed`` (0 <= seed < 2**32) the task's episode engine is reseeded with it; without
        one it continues, except on the first reset, where its seed is drawn from ``np_random``.
        ``options``: ``start_distance`` (int >= 0), ``num_sources`` (int >= 1),
        ``wind_strength`` (float >= 0), each for this episode only.
        """
        checked = _options(options)
        check_seed(seed)
        super().reset(seed=seed)
        if seed is not None:
            engine_seed = int(seed)
        elif not self._engine_seeded:
            engine_seed = int(self.np_random.integers(0, 2**32))
        else:
            engine_seed = None
        observations, info = self._task.reset(engine_seed, **checked)
        self._engine_seeded = True
        return self._observation(observations[0]), info

    def _observation(self, observation):
        return observation_bytes(observation) if self.observation_dtype == "uint8" else observation

    def step(self, action):
        if not self.action_space.contains(action):
            raise ValueError(f"action must be an int in 0..{_ACTIONS - 1}, got {action!r}")
        observations, rewards, terminated, truncated, info = self._task.step(
            np.array([action], dtype=np.int32)
        )
        return self._observation(observations[0]), float(rewards[0]), terminated, truncated, info

    def render(self):
        """The current state as an (H, W, 3) uint8 frame with render_mode "rgb_array" (land,
        water shaded by density, the sensed area tinted, the drone), else None."""
        if self.render_mode is None:
            return None
        return render_task(self._task)

    def __getstate__(self):
        return {
            "map": self._map_argument,
            "config": self._config_arguments,
            "render_mode": self.render_mode,
            "observation_dtype": self.observation_dtype,
        }

    def __setstate__(self, state):
        type(self).__init__(
            self,
            state["map"],
            render_mode=state.get("render_mode"),
            observation_dtype=state.get("observation_dtype", "float32"),
            **state["config"],
        )
