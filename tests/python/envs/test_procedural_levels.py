"""Procedural levels: a reset seed names one generated map, the train and test splits share no
level, a finite level set repeats only its own levels, and the envs built on them pass
Gymnasium's checks."""

import hashlib

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.envs.levels import ProceduralMaps, generate_map
from kelvane_lab.envs.spill_map_v0 import parallel_env
from kelvane_lab.envs.spill_map_vector import SpillMapVectorEnv


def digest(codes):
    return hashlib.sha256(np.ascontiguousarray(codes, dtype=np.int32).tobytes()).hexdigest()


def test_a_reset_seed_names_one_level_and_its_map():
    env = SpillMapEnv(map=ProceduralMaps(), max_episode_steps=20)
    other = SpillMapEnv(map=ProceduralMaps(), max_episode_steps=20)
    levels = set()
    for seed in range(12):
        obs, _ = env.reset(seed=seed)
        level = env.task.level
        assert 0 <= level < 2**31
        np.testing.assert_array_equal(env.task.map_codes, generate_map(level))
        levels.add(level)
        other.reset(seed=seed + 1000)
        again, _ = other.reset(seed=seed)
        assert other.task.level == level
        np.testing.assert_array_equal(again, obs)
    assert len(levels) == 12


def test_train_and_test_levels_share_no_map():
    train = ProceduralMaps(split="train")
    test = ProceduralMaps(split="test")
    assert train.level_range() == (0, 2**31)
    assert test.level_range() == (2**31, 2**31)
    train_maps = {digest(train.map(level)) for level in range(300)}
    test_maps = {digest(test.map(2**31 + level)) for level in range(300)}
    assert len(train_maps) == 300
    assert len(test_maps) == 300
    assert not train_maps & test_maps


@pytest.mark.parametrize(
    ("maps", "expected"),
    [
        (ProceduralMaps(num_levels=3), {0, 1, 2}),
        (ProceduralMaps(split="test", num_levels=2), {2**31, 2**31 + 1}),
        (ProceduralMaps(seeds=(500, 4)), {500, 501, 502, 503}),
    ],
    ids=["train-3", "test-2", "seeds"],
)
def test_episodes_play_every_level_of_a_finite_set_and_no_other(maps, expected):
    env = SpillMapEnv(map=maps, max_episode_steps=5)
    seen = set()
    for seed in range(60):
        env.reset(seed=seed)
        seen.add(env.task.level)
    assert seen == expected


def test_generator_settings_shape_the_maps():
    maps = ProceduralMaps(rows=40, cols=56, land_fraction=0.5, roughness=0.9)
    env = SpillMapEnv(map=maps, max_episode_steps=5, render_mode="rgb_array")
    env.reset(seed=4)
    codes = env.task.map_codes
    assert codes.shape == (40, 56)
    np.testing.assert_array_equal(codes, maps.map(env.task.level))
    assert abs((codes == 0).mean() - 0.5) < 0.35
    frame = env.render()
    assert frame.shape[2] == 3
    assert frame.dtype == np.uint8


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        ({"split": "dev"}, ValueError, "split must be one of"),
        ({"num_levels": 0}, ValueError, "num_levels must lie in 1..2147483648, got 0"),
        ({"num_levels": 2.5}, TypeError, "num_levels must be an int"),
        ({"seeds": (2**32 - 2, 5)}, ValueError, "go past 2\\*\\*32 - 1"),
        ({"seeds": (1,)}, TypeError, "seeds must be a pair"),
        ({"rows": 7}, ValueError, "rows must lie in 8..4096, got 7"),
        ({"land_fraction": 0.95}, ValueError, "land_fraction must lie in \\[0, 0.9\\]"),
        ({"roughness": float("nan")}, ValueError, "roughness must lie in \\[0, 1\\]"),
    ],
)
def test_bad_level_sets_are_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        ProceduralMaps(**arguments)


def test_the_env_checker_passes_on_procedural_levels():
    check_env(SpillMapEnv(map=ProceduralMaps(num_levels=10)), skip_render_check=True)


@pytest.mark.parametrize(
    "mode", [gym.vector.AutoresetMode.NEXT_STEP, gym.vector.AutoresetMode.SAME_STEP]
)
def test_the_vector_env_equals_sync_vector_env_on_procedural_levels(mode):
    maps = ProceduralMaps(rows=32, cols=32)
    config = {"max_episode_steps": 6, "view_radius": 3}
    vector = SpillMapVectorEnv(3, map=maps, autoreset_mode=mode, **config)
    sync = gym.vector.SyncVectorEnv(
        [lambda: SpillMapEnv(map=maps, **config)] * 3, autoreset_mode=mode
    )
    got, _ = vector.reset(seed=21)
    expected, _ = sync.reset(seed=21)
    np.testing.assert_array_equal(got, expected)
    actions = np.random.default_rng(0).integers(0, 9, size=(14, 3))
    for action in actions:
        got = vector.step(action)
        expected = sync.step(action)
        for a, b in zip(got[:4], expected[:4], strict=True):
            np.testing.assert_array_equal(a, b)
    vector.close()
    sync.close()


def test_the_multi_drone_env_takes_procedural_levels():
    env = parallel_env(n_agents=2, map=ProceduralMaps(rows=24, cols=24, num_levels=4))
    observations, _ = env.reset(seed=3)
    assert set(observations) == {"drone_0", "drone_1"}
    assert env.state().shape == (24, 24)
    assert env.task.level in range(4)
