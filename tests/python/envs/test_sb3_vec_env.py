"""Stable-Baselines3 on the C++ vector env: the adapter gives what SB3's own DummyVecEnv over
Monitor-wrapped envs gives, step for step (terminal observations, time-limit flags, episode
statistics), and PPO trains on it."""

import numpy as np
import pytest

pytest.importorskip("stable_baselines3")

from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv
from kelvane_lab.envs.sb3 import SpillMapSB3VecEnv
from kelvane_lab.maps import load_map
from stable_baselines3.common.monitor import Monitor
from stable_baselines3.common.vec_env import DummyVecEnv

# A small task whose episodes end often, by the coverage goal and by the time limit.
CONFIG = {
    "map": load_map()[40:64, 0:24],
    "view_radius": 3,
    "max_episode_steps": 25,
    "coverage_goal": 0.3,
}
INFO_KEYS = ("coverage", "iou", "episode_step", "TimeLimit.truncated")


def dummy(num_envs, **config):
    return DummyVecEnv([lambda: Monitor(SpillMapEnv(**config))] * num_envs)


@pytest.mark.parametrize("num_envs", [1, 5])
def test_steps_as_sb3s_dummy_vec_env_over_monitor(num_envs):
    ours = SpillMapSB3VecEnv(num_envs, num_threads=2, **CONFIG)
    theirs = dummy(num_envs, **CONFIG)
    for env in (ours, theirs):
        env.seed(11)
    np.testing.assert_array_equal(ours.reset(), theirs.reset())
    assert ours.reset_infos == [
        {k: v for k, v in info.items() if k in INFO_KEYS} for info in theirs.reset_infos
    ]
    rng = np.random.default_rng(3)
    ended = {"terminated": 0, "truncated": 0}
    for _ in range(120):
        actions = rng.integers(0, 9, size=num_envs)
        obs, rewards, dones, infos = ours.step(actions)
        obs_d, rewards_d, dones_d, infos_d = theirs.step(actions)
        np.testing.assert_array_equal(obs, obs_d)
        np.testing.assert_array_equal(rewards, rewards_d)
        np.testing.assert_array_equal(dones, dones_d)
        for info, expected in zip(infos, infos_d, strict=True):
            for key in INFO_KEYS:
                assert info[key] == expected[key], key
            assert ("terminal_observation" in info) == ("terminal_observation" in expected)
            if "terminal_observation" in expected:
                np.testing.assert_array_equal(
                    info["terminal_observation"], expected["terminal_observation"]
                )
                assert info["episode"]["r"] == expected["episode"]["r"]
                assert info["episode"]["l"] == expected["episode"]["l"]
                ended["truncated" if info["TimeLimit.truncated"] else "terminated"] += 1
            else:
                assert "episode" not in info
    # Both ways an episode ends were met.
    assert ended["terminated"] > 0
    assert ended["truncated"] > 0
    # A second reset (no new seed) continues every env's episode engine alike.
    np.testing.assert_array_equal(ours.reset(), theirs.reset())


def test_what_sb3_asks_of_a_vec_env():
    vec_env = SpillMapSB3VecEnv(3, render_mode="rgb_array", **CONFIG)
    assert vec_env.get_attr("render_mode") == ["rgb_array"] * 3
    assert vec_env.env_is_wrapped(Monitor) == [True] * 3
    vec_env.reset()
    frames = vec_env.get_images()
    assert len(frames) == 3
    assert frames[0].ndim == 3
    with pytest.raises(AttributeError, match="no attribute 'nothing'"):
        vec_env.get_attr("nothing")
    with pytest.raises(ValueError, match="SameStep"):
        SpillMapSB3VecEnv(vector_env=SpillMapVectorEnv(2, **CONFIG))


@pytest.fixture
def sb3_log_dir(tmp_path, monkeypatch):
    """SB3's logger makes a folder per training (``SB3-<time>`` in the system's temporary folder
    unless told where): keep it in the test's own."""
    monkeypatch.setenv("SB3_LOGDIR", str(tmp_path / "sb3"))


def test_ppo_trains_on_it(sb3_log_dir):
    from stable_baselines3 import PPO

    vec_env = SpillMapSB3VecEnv.for_level("Easy", num_envs=4)
    model = PPO("MlpPolicy", vec_env, n_steps=32, batch_size=64, n_epochs=1, seed=0, device="cpu")
    model.learn(total_timesteps=256)
    assert model.num_timesteps >= 256
    # SB3 logged the episodes the adapter reported.
    assert all({"r", "l", "t"} <= set(info) for info in model.ep_info_buffer)


def test_cnn_policy_trains_on_byte_observations_of_small_windows(sb3_log_dir):
    from kelvane_lab.envs.sb3 import SmallWindowCNN
    from stable_baselines3 import PPO

    vec_env = SpillMapSB3VecEnv(2, observation_dtype="uint8", **CONFIG)
    assert vec_env.observation_space.dtype == np.uint8
    model = PPO(
        "CnnPolicy",
        vec_env,
        n_steps=32,
        batch_size=32,
        n_epochs=1,
        seed=0,
        device="cpu",
        policy_kwargs={"features_extractor_class": SmallWindowCNN},
    )
    # The observations reach the policy as they are: no transposition, scaled to [0, 1].
    assert model.env.observation_space.shape == vec_env.observation_space.shape
    model.learn(total_timesteps=128)
    assert model.num_timesteps >= 128
