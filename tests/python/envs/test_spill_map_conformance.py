"""SpillMap-v0 against Gymnasium's own checks: the env checker, registration, vector envs and
pickling."""

import pickle

import gymnasium as gym
import kelvane_lab.envs
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from kelvane_lab.envs import SpillMapEnv

SPILL_MAP = "kelvane/SpillMap-v0"


@pytest.mark.parametrize(
    "config", [{}, {"view_radius": 3, "max_episode_steps": 30, "num_sources": 2}]
)
def test_env_checker_passes(config):
    # Warnings are errors in this suite, so the checker's warnings fail the test too.
    check_env(SpillMapEnv(**config), skip_render_check=True)


def test_registered_on_import_without_time_limit():
    assert kelvane_lab is not None
    env = gym.make(SPILL_MAP)
    assert env.spec.id == SPILL_MAP
    assert env.spec.max_episode_steps is None
    wrappers = []
    while isinstance(env, gym.Wrapper):
        wrappers.append(type(env).__name__)
        env = env.env
    assert "TimeLimit" not in wrappers
    assert isinstance(env, SpillMapEnv)
    assert env.observation_space == gym.spaces.Box(0.0, 1.0, (7, 15, 15), np.float32)
    assert env.action_space == gym.spaces.Discrete(9)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_the_task_truncates_at_its_step_limit(seed):
    env = SpillMapEnv(max_episode_steps=5)
    env.reset(seed=seed)
    for step in range(1, 8):
        _, _, terminated, truncated, info = env.step(step % 9)
        assert info["episode_step"] == step
        assert truncated == (step >= 5)
        assert terminated == (info["coverage"] >= 0.8)


def test_make_passes_config_to_the_task():
    env = gym.make(SPILL_MAP, view_radius=4, sensor_radius=1)
    assert env.observation_space.shape == (7, 9, 9)
    assert env.unwrapped.task.config.sensor_radius == 1
    obs, _ = env.reset(seed=3)
    assert obs.shape == (7, 9, 9)


def _play(env, seed, steps):
    obs, _ = env.reset(seed=seed)
    trajectory = [obs]
    for t in range(steps):
        obs, reward, terminated, truncated, info = env.step((t // 2) % 9)
        trajectory.append((obs, reward, terminated, truncated, info["coverage"]))
        if terminated or truncated:
            obs, _ = env.reset()
            trajectory.append(obs)
    return trajectory


def _same(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and np.array_equal(a, b)
    return all(_same(x, y) for x, y in zip(a, b, strict=True)) if isinstance(a, tuple) else a == b


def test_pickled_env_is_rebuilt_at_its_constructor_state():
    env = SpillMapEnv(view_radius=3, num_sources=2)
    env.reset(seed=5)
    env.step(3)
    copy = pickle.loads(pickle.dumps(env))
    assert copy.observation_space == env.observation_space
    assert copy.task.config.num_sources == 2
    assert all(_same(a, b) for a, b in zip(_play(copy, 9, 40), _play(env, 9, 40), strict=True))


def test_async_vector_env_over_the_registered_id():
    # The module-qualified id imports kelvane_lab.envs in the workers, which a "spawn" start
    # method (TorchRL sets it) starts afresh.
    envs = gym.vector.AsyncVectorEnv(
        [lambda: gym.make(f"kelvane_lab.envs:{SPILL_MAP}", view_radius=3)] * 2
    )
    try:
        obs, _ = envs.reset(seed=[4, 5])
        assert obs.shape == (2, 7, 7, 7)
        assert obs.dtype == np.float32
        obs, rewards, _, _, info = envs.step(np.array([1, 2]))
        assert obs.shape == (2, 7, 7, 7)
        assert rewards.shape == (2,)
        assert "coverage" in info
    finally:
        envs.close()
    # Each sub-env equals a single env run with its seed.
    single = gym.make(SPILL_MAP, view_radius=3)
    expected, _ = single.reset(seed=5)
    expected, *_ = single.step(2)
    np.testing.assert_array_equal(obs[1], expected)
