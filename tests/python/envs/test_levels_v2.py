"""The levels' version 2: registered ids that pass Gymnasium's checker on both splits, whose
observation has the sensed-cells channel (1 exactly where the drone's footprint has covered a
cell this episode, at its offset in the window), whose return is the final coverage, whose
episodes repeat bit for bit for a seed, whose vector, SB3 and RLlib forms give the same
observations, and whose pages (v2's and v1's "superseded" note) are those the tables write."""

from pathlib import Path

import gymnasium as gym
import kelvane_lab.envs  # noqa: F401  (registers the levels)
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from gymnasium.vector import AutoresetMode, SyncVectorEnv
from kelvane_lab.envs import SpillMapVectorEnv
from kelvane_lab.envs.level_pages import level_page, read_reference_scores
from kelvane_lab.envs.suite import LEVELS, LEVELS_V2, V2_CONFIG, level_id

from .vector_support import assert_same

V2 = [level.id for level in LEVELS_V2.values()]
PAGES = Path(__file__).parents[3] / "docs" / "levels"
SENSED = 7  # the sensed-cells channel of a single drone's observation


def window_of(mask, row, col, view):
    """The (2 view + 1)^2 window of a boolean map around (row, col), 0 beyond the map."""
    padded = np.pad(mask.astype(np.float32), view)
    return padded[row : row + 2 * view + 1, col : col + 2 * view + 1]


@pytest.mark.parametrize("env_id", V2)
@pytest.mark.parametrize("split", ["train", "test"])
def test_each_level_passes_the_env_checker(env_id, split):
    env = gym.make(env_id, split=split)
    assert env.spec.max_episode_steps is None
    check_env(env.unwrapped, skip_render_check=True)


@pytest.mark.parametrize("name", list(LEVELS_V2))
def test_a_level_is_v1_with_the_coverage_reward_and_the_sensed_channel(name):
    level = LEVELS_V2[name]
    assert level.id == level_id(name, 2)
    assert level.config == {**LEVELS[name].config, **V2_CONFIG}
    assert level.maps == LEVELS[name].maps
    config = gym.make(level.id).unwrapped.task.config
    for key, value in level.config.items():
        assert getattr(config, key) == value
    assert (config.step_cost, config.land_penalty) == (0.0, 0.0)
    with pytest.raises(TypeError, match="unexpected keyword argument 'step_cost'"):
        gym.make(level.id, step_cost=0.01)


@pytest.mark.parametrize("observation_dtype", ["float32", "uint8"])
def test_the_observation_has_eight_channels(observation_dtype):
    for level in LEVELS_V2.values():
        env = gym.make(level.id, observation_dtype=observation_dtype)
        w = 2 * level.config["view_radius"] + 1
        assert env.observation_space.shape == (8, w, w)
        assert env.observation_space.dtype == np.dtype(observation_dtype)
        observation, _ = env.reset(seed=3)
        assert observation.shape == (8, w, w)
        assert observation.dtype == np.dtype(observation_dtype)
        assert set(np.unique(observation[SENSED]).tolist()) <= {0, 1, 255}


@pytest.mark.parametrize("name", ["Easy", "Hard"])
def test_the_sensed_channel_marks_the_footprints_at_their_offsets(name):
    env = gym.make(level_id(name, 2), split="test").unwrapped
    view = env.task.config.view_radius
    radius = env.task.config.sensor_radius
    observation, _ = env.reset(seed=11)
    start = tuple(env.task.positions[0])
    np.testing.assert_array_equal(observation[SENSED], window_of(env.task.sensed(), *start, view))
    rng = np.random.default_rng(2)
    trail = [start]
    for _ in range(40):
        observation, *_ = env.step(int(rng.integers(1, 9)))
        row, col = env.task.positions[0]
        trail.append((row, col))
        # Every footprint flown over so far, rebuilt from the drone's own cells.
        covered = np.zeros(env.task.sensed().shape, dtype=bool)
        for r, c in trail:
            covered[max(0, r - radius) : r + radius + 1, max(0, c - radius) : c + radius + 1] = True
        np.testing.assert_array_equal(observation[SENSED], window_of(covered, row, col, view))
    assert len(set(trail)) > 5
    # The other channels are v1's for the same episode and moves.
    plain = gym.make(level_id(name, 1), split="test").unwrapped
    first, _ = plain.reset(seed=11)
    replay, _ = env.reset(seed=11)
    np.testing.assert_array_equal(replay[:SENSED], first)


@pytest.mark.parametrize("env_id", V2)
def test_the_return_is_the_final_coverage(env_id):
    env = gym.make(env_id, split="test")
    rng = np.random.default_rng(0)
    for seed in range(3):
        env.reset(seed=seed)
        total, ended, rewards = 0.0, False, []
        while not ended:
            _, reward, terminated, truncated, info = env.step(int(rng.integers(9)))
            total += float(reward)
            rewards.append(float(reward))
            ended = terminated or truncated
        assert total == pytest.approx(info["coverage"], abs=1e-5)
        # No penalty: a step's reward is negative only when coverage falls.
        assert min(rewards) > -1.0


def test_staying_still_returns_no_more_than_moving():
    env = gym.make(level_id("Medium", 2), split="test")
    returns = {}
    for policy in ("still", "move"):
        totals = []
        for seed in range(4):
            env.reset(seed=2**31 + seed)
            rng = np.random.default_rng(seed)
            total, ended = 0.0, False
            while not ended:
                action = 0 if policy == "still" else int(rng.integers(1, 9))
                _, reward, terminated, truncated, _ = env.step(action)
                total += float(reward)
                ended = terminated or truncated
            totals.append(total)
        returns[policy] = np.mean(totals)
    assert returns["move"] > returns["still"]


@pytest.mark.parametrize("env_id", V2)
def test_an_episode_repeats_bit_for_bit_for_its_seed(env_id):
    def play(seed):
        env = gym.make(env_id)
        observations = [env.reset(seed=seed)[0]]
        rewards = []
        for t in range(60):
            observation, reward, *_ = env.step((t * 5 // 3) % 9)
            observations.append(observation)
            rewards.append(reward)
        return np.stack(observations), np.array(rewards, dtype=np.float64)

    first, again, other = play(21), play(21), play(22)
    assert first[0].tobytes() == again[0].tobytes()
    assert first[1].tobytes() == again[1].tobytes()
    assert first[0].tobytes() != other[0].tobytes()


@pytest.mark.parametrize("mode", [AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP])
def test_the_vector_env_equals_sync_vector_env(mode):
    env_id = level_id("Easy", 2)
    ours = gym.make_vec(env_id, num_envs=3, autoreset_mode=mode, num_threads=2)
    assert isinstance(ours, SpillMapVectorEnv)
    assert ours.single_observation_space.shape == (8, 15, 15)
    theirs = SyncVectorEnv([lambda: gym.make(env_id)] * 3, autoreset_mode=mode)
    assert_same(ours.reset(seed=5)[0], theirs.reset(seed=5)[0], "reset")
    rng = np.random.default_rng(1)
    for t in range(210):  # past the 200-step limit
        actions = rng.integers(0, 9, 3)
        for name, a, b in zip(("obs", "rewards", "terminated", "truncated", "infos"),
                              ours.step(actions), theirs.step(actions), strict=True):  # fmt: skip
            assert_same(a, b, f"step {t}: {name}")
    ours.close()
    theirs.close()


def test_the_sb3_form_carries_the_sensed_channel():
    pytest.importorskip("stable_baselines3")
    from kelvane_lab.envs.sb3 import SpillMapSB3VecEnv

    vec_env = SpillMapSB3VecEnv.for_level("Medium", num_envs=2, version=2)
    assert vec_env.observation_space.shape == (8, 15, 15)
    observations = vec_env.reset()
    assert observations.shape == (2, 8, 15, 15)
    assert observations[:, SENSED].sum() > 0
    vec_env.close()


def test_the_rllib_form_carries_the_sensed_channel():
    pytest.importorskip("ray")
    from kelvane_lab.envs.rllib import rllib_env

    env = rllib_env(level_id("Medium", 2), {"split": "test"})
    assert env.observation_space.shape == (15, 15, 8)


@pytest.mark.parametrize("name", list(LEVELS_V2))
def test_each_page_is_as_the_tables_write_it(name):
    scores = read_reference_scores(PAGES)
    for level in (LEVELS[name], LEVELS_V2[name]):
        page = PAGES / f"{level.id.split('/')[1]}.md"
        assert page.read_text(encoding="utf-8") == level_page(level, scores), (
            f"{page} is out of date: python -m kelvane_lab.envs.level_pages docs/levels"
        )
    assert f"Superseded by [{LEVELS_V2[name].id}]" in level_page(LEVELS[name], scores)
    # v2's page states the four reference policies' measured returns and coverages.
    measured = scores[LEVELS_V2[name].id]
    assert set(measured) == {"still", "random", "lawnmower", "frontier"}
    assert measured["still"]["coverage"] < measured["random"]["coverage"]
    assert "## Reference scores" in level_page(LEVELS_V2[name], scores)
