"""The envs as RLlib builds them (channels last, the C++ vector env behind an env runner, the
Team level as a multi-agent env), and examples/rllib_spill_map.py training PPO for two
iterations with two env runners on a local Ray, single-drone and Team.

RLlib pins its own Gymnasium, so these run in an environment of their own (scripts/test.sh
makes it); elsewhere they are skipped."""

import csv
import subprocess
import sys
from pathlib import Path

import gymnasium as gym
import numpy as np
import pytest

pytest.importorskip("ray.rllib", reason="RLlib runs in its own environment (scripts/test.sh)")

from kelvane_lab.envs.rllib import TEAM_ID, rllib_env, rllib_team_env
from kelvane_lab.envs.spill_map_team_v1 import parallel_env

SCRIPT = Path(__file__).resolve().parents[3] / "examples" / "rllib_spill_map.py"
EASY = "kelvane/SpillMap-Easy-v1"


def channels_last(observation):
    return np.moveaxis(observation, -3, -1)


@pytest.mark.parametrize("observation_dtype", ["float32", "uint8"])
def test_single_env_is_the_env_channels_last(observation_dtype):
    env = rllib_env(EASY, {"split": "test", "observation_dtype": observation_dtype})
    plain = gym.make(EASY, split="test", observation_dtype=observation_dtype)
    space = env.observation_space
    assert space.shape == (15, 15, 7)
    assert space.dtype == np.dtype(observation_dtype)
    observation, _ = env.reset(seed=5)
    expected, _ = plain.reset(seed=5)
    rng = np.random.default_rng(0)
    for _ in range(30):
        assert space.contains(observation)
        np.testing.assert_array_equal(observation, channels_last(expected))
        action = int(rng.integers(9))
        observation, *_ = env.step(action)
        expected, *_ = plain.step(action)


def test_vector_env_is_the_cpp_vector_env_channels_last():
    from kelvane_lab.envs import SpillMapVectorEnv

    # RLlib adds num_envs to the env config when it builds through the vector entry point.
    env = rllib_env(EASY, {"split": "train", "num_envs": 3})
    plain = gym.make_vec(EASY, num_envs=3, vectorization_mode="vector_entry_point")
    assert isinstance(env.unwrapped, SpillMapVectorEnv)
    assert env.metadata["autoreset_mode"] == gym.vector.AutoresetMode.NEXT_STEP
    assert env.single_observation_space.shape == (15, 15, 7)
    assert env.observation_space.shape == (3, 15, 15, 7)
    observations, _ = env.reset(seed=[1, 2, 3])
    expected, _ = plain.reset(seed=[1, 2, 3])
    rng = np.random.default_rng(1)
    for _ in range(250):  # past the level's 200-step episodes: autoresets included
        np.testing.assert_array_equal(observations, channels_last(expected))
        actions = rng.integers(9, size=3)
        observations, *results, _ = env.step(actions)
        expected, *expected_results, _ = plain.step(actions)
        for result, expected_result in zip(results, expected_results, strict=True):
            np.testing.assert_array_equal(result, expected_result)


@pytest.mark.parametrize(
    ("env_id", "config", "message"),
    [
        (EASY, {"num_envs": 2, "autoreset_mode": "SameStep"}, "expect next-step autoreset"),
        (TEAM_ID, {}, "not a single-drone kelvane env"),
        ("CartPole-v1x", {}, "not a single-drone kelvane env"),
    ],
)
def test_refused_envs(env_id, config, message):
    with pytest.raises(ValueError, match=message):
        rllib_env(env_id, config)


def test_team_env_is_the_parallel_env_channels_last():
    env = rllib_team_env({"split": "test"})
    plain = parallel_env(split="test")
    observations, _ = env.reset(seed=4)
    expected, _ = plain.reset(seed=4)
    assert set(observations) == set(plain.possible_agents) == set(env.observation_space)
    for _ in range(20):
        for agent, observation in observations.items():
            assert env.observation_space[agent].contains(observation)
            np.testing.assert_array_equal(observation, channels_last(expected[agent]))
        actions = {agent: (index * 3 + 1) % 9 for index, agent in enumerate(observations)}
        observations, rewards, terminated, truncated, _ = env.step(actions)
        expected, expected_rewards, expected_terminated, expected_truncated, _ = plain.step(actions)
        assert rewards == expected_rewards
        assert terminated == {**expected_terminated, "__all__": False}
        assert truncated == {**expected_truncated, "__all__": False}


@pytest.mark.parametrize("level", ["Easy", "Team"])
def test_example_trains_ppo_on_a_local_ray(tmp_path, level):
    out = tmp_path / "iterations.csv"
    arguments = ["--level", level, "--iterations", "2", "--env-runners", "2"]
    arguments += ["--envs-per-runner", "2", "--fragment", "32", "--out", str(out)]
    subprocess.run(
        [sys.executable, str(SCRIPT), *arguments], check=True, timeout=600, capture_output=True
    )
    with out.open() as file:
        rows = list(csv.DictReader(file))
    assert [int(row["iteration"]) for row in rows] == [1, 2]
    steps = [int(row["env_steps"]) for row in rows]
    # two runners x two envs x 32 steps an iteration (RLlib may take a few more)
    assert 128 <= steps[0] < steps[1]
