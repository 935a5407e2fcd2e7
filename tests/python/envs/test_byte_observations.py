"""uint8 observations: the same values as the float32 ones, as bytes floor(v * 255 + 0.5), from
the single env (converted in Python) and the vector env (written by the C++ threads) alike, in
every autoreset mode; and Stable-Baselines3's check_env finds nothing to say about their type or
bounds."""

import warnings

import numpy as np
import pytest
from gymnasium.vector import AutoresetMode, SyncVectorEnv
from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv
from kelvane_lab.envs.spill_map import observation_bytes

from .vector_support import assert_same

QUICK = {"view_radius": 3, "max_episode_steps": 7, "coverage_goal": 0.3, "warmup_steps": 4}


def test_bytes_are_the_float_values_scaled():
    values = np.array([0.0, 1 / 255, 0.5, 0.998, 1.0, 0.0019, 0.002], dtype=np.float32)
    assert observation_bytes(values).tolist() == [0, 1, 128, 254, 255, 0, 1]
    floats, bytes_ = SpillMapEnv(**QUICK), SpillMapEnv(observation_dtype="uint8", **QUICK)
    assert bytes_.observation_space.dtype == np.uint8
    assert bytes_.observation_space.high.max() == 255
    a, _ = floats.reset(seed=4)
    b, _ = bytes_.reset(seed=4)
    for action in [1, 2, 3, 4, 5]:
        np.testing.assert_array_equal(b, observation_bytes(a))
        assert bytes_.observation_space.contains(b)
        a = floats.step(action)[0]
        b = bytes_.step(action)[0]
    assert len(np.unique(b)) > 2, "the observation should hold more than empty and full cells"


@pytest.mark.parametrize("mode", list(AutoresetMode))
def test_vector_env_bytes_equal_the_single_envs(mode):
    ours = SpillMapVectorEnv(
        3, num_threads=2, autoreset_mode=mode, observation_dtype="uint8", **QUICK
    )
    theirs = SyncVectorEnv(
        [lambda: SpillMapEnv(observation_dtype="uint8", **QUICK)] * 3, autoreset_mode=mode
    )
    assert ours.observation_space == theirs.observation_space
    assert_same(ours.reset(seed=9)[0], theirs.reset(seed=9)[0], "reset")
    rng = np.random.default_rng(1)
    ended = np.zeros(3, dtype=np.bool_)
    for t in range(30):
        if mode == AutoresetMode.DISABLED and ended.any():
            assert_same(
                ours.reset(options={"reset_mask": ended.copy()})[0],
                theirs.reset(options={"reset_mask": ended.copy()})[0],
                f"masked reset {t}",
            )
        actions = rng.integers(0, 9, 3)
        expected = theirs.step(actions)
        names = ("obs", "rewards", "terminated", "truncated", "infos")
        for name, a, b in zip(names, ours.step(actions), expected, strict=True):
            assert_same(a, b, f"step {t}: {name}")
        ended = expected[2] | expected[3]


@pytest.mark.parametrize("dtype", ["float64", "int8", "bytes", 3])
def test_other_dtypes_are_refused(dtype):
    with pytest.raises(ValueError, match="observation_dtype must be 'float32' or 'uint8'"):
        SpillMapEnv(observation_dtype=dtype)


def test_sb3_check_env_has_nothing_to_say_of_the_type_or_bounds():
    env_checker = pytest.importorskip("stable_baselines3.common.env_checker")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        env_checker.check_env(SpillMapEnv(observation_dtype="uint8", **QUICK))
    messages = [str(w.message) for w in caught]
    assert not [m for m in messages if "dtype" in m or "bounds" in m or "[0, 255]" in m], messages


def test_levels_take_the_option():
    import gymnasium as gym

    env = gym.make("kelvane/SpillMap-Easy-v1", observation_dtype="uint8")
    assert env.observation_space.dtype == np.uint8
    observation, _ = env.reset(seed=0)
    assert observation.dtype == np.uint8
    vector = gym.make_vec(
        "kelvane/SpillMap-Easy-v1", num_envs=2, vectorization_mode="vector_entry_point",
        observation_dtype="uint8",
    )  # fmt: skip
    assert vector.reset(seed=0)[0].dtype == np.uint8
    # (the SB3 adapter, where stable-baselines3 is installed)
    pytest.importorskip("stable_baselines3")
    from kelvane_lab.envs.sb3 import SpillMapSB3VecEnv

    vec_env = SpillMapSB3VecEnv.for_level("Easy", 2, observation_dtype="uint8")
    assert vec_env.reset().dtype == np.uint8
