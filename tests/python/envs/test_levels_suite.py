"""The benchmark's versioned levels: registered ids that pass Gymnasium's and PettingZoo's checks,
whose vector env equals SyncVectorEnv in every autoreset mode, whose settings cannot be changed,
and whose documentation pages are those the level table writes."""

from pathlib import Path

import gymnasium as gym
import kelvane_lab.envs
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from gymnasium.vector import AutoresetMode, SyncVectorEnv
from kelvane_lab.envs import SpillMapVectorEnv, spill_map_team_v1
from kelvane_lab.envs.level_pages import level_page
from kelvane_lab.envs.suite import LEVELS, level_id
from pettingzoo.test import api_test, parallel_api_test, parallel_seed_test

from .vector_support import assert_same

SINGLE = [level.id for level in LEVELS.values() if level.n_agents == 1]
PAGES = Path(__file__).parents[3] / "docs" / "levels"


@pytest.mark.parametrize("env_id", SINGLE)
@pytest.mark.parametrize("split", ["train", "test"])
def test_each_level_passes_the_env_checker(env_id, split):
    assert kelvane_lab.envs is not None
    env = gym.make(env_id, split=split)
    assert env.spec.max_episode_steps is None
    check_env(env.unwrapped, skip_render_check=True)


@pytest.mark.parametrize("env_id", SINGLE)
def test_a_level_fixes_its_settings(env_id):
    level = LEVELS[env_id.split("-")[1]]
    env = gym.make(env_id).unwrapped
    config = env.task.config
    for name, value in level.config.items():
        assert getattr(config, name) == value
    env.reset(seed=1)
    assert env.task.map_codes.shape == (level.maps["rows"], level.maps["cols"])
    # Anything but the level set and the rendering is the level's: Python's own error.
    with pytest.raises(TypeError, match="unexpected keyword argument 'view_radius'"):
        gym.make(env_id, view_radius=3)


def test_train_and_test_splits_play_different_maps():
    train = gym.make(level_id("Easy")).unwrapped
    test = gym.make(level_id("Easy"), split="test").unwrapped
    finite = gym.make(level_id("Easy"), num_levels=2).unwrapped
    seen = set()
    for seed in range(20):
        train.reset(seed=seed)
        test.reset(seed=seed)
        finite.reset(seed=seed)
        assert train.task.level < 2**31 <= test.task.level
        seen.add(finite.task.level)
    assert seen == {0, 1}


@pytest.mark.parametrize("mode", list(AutoresetMode))
def test_the_vector_env_of_a_level_equals_sync_vector_env(mode):
    env_id = level_id("Easy")
    ours = gym.make_vec(env_id, num_envs=3, autoreset_mode=mode, num_threads=2)
    assert isinstance(ours, SpillMapVectorEnv)
    theirs = SyncVectorEnv([lambda: gym.make(env_id)] * 3, autoreset_mode=mode)
    assert_same(ours.reset(seed=5)[0], theirs.reset(seed=5)[0], "reset")
    rng = np.random.default_rng(1)
    ended = np.zeros(3, dtype=np.bool_)
    truncations = 0
    # Past the 200-step limit: every env crosses at least one episode end.
    for t in range(215):
        if mode == AutoresetMode.DISABLED and ended.any():
            mask = {"reset_mask": ended.copy()}
            assert_same(
                ours.reset(options=dict(mask))[0], theirs.reset(options=dict(mask))[0], "reset"
            )
        actions = rng.integers(0, 9, 3)
        expected = theirs.step(actions)
        for name, a, b in zip(("obs", "rewards", "terminated", "truncated", "infos"),
                              ours.step(actions), expected, strict=True):  # fmt: skip
            assert_same(a, b, f"step {t}: {name}")
        ended = expected[2] | expected[3]
        truncations += int(expected[3].sum())
    assert truncations >= 1
    ours.close()
    theirs.close()


# PettingZoo's API checkers reset with options={"options": 1}, which the env ignores with its
# own warning.
@pytest.mark.filterwarnings(r"ignore:unknown reset options \['options'\] ignored:UserWarning")
def test_the_team_level_passes_pettingzoo_api_and_seed_tests():
    env = spill_map_team_v1.parallel_env()
    assert env.metadata["name"] == "spill_map_team_v1"
    assert len(env.possible_agents) == LEVELS["Team"].n_agents
    parallel_api_test(env, num_cycles=40)
    api_test(spill_map_team_v1.env(split="test"), num_cycles=40)
    parallel_seed_test(lambda: spill_map_team_v1.parallel_env(num_levels=5), num_cycles=40)


def test_a_gymnasium_id_is_not_the_team_level():
    with pytest.raises(gym.error.NameNotFound):
        gym.make(level_id("Team"))


@pytest.mark.parametrize("name", list(LEVELS))
def test_each_level_has_its_page_as_the_table_writes_it(name):
    level = LEVELS[name]
    page = PAGES / f"{level.id.split('/')[1]}.md"
    assert page.read_text(encoding="utf-8") == level_page(level), (
        f"{page} is out of date: python -m kelvane_lab.envs.level_pages docs/levels"
    )
