"""Seeding of SpillMap-v0: one seed gives one trajectory, the first unseeded reset follows
np_random, later unseeded resets continue; observations are fresh arrays the caller owns."""

import itertools

import numpy as np
import pytest
from gymnasium.utils import seeding
from kelvane_lab.envs import SpillMapEnv


def play(env, steps, seed=None, first_reset=True):
    """Observations, rewards and flags of `steps` steps of a fixed action pattern, resetting
    (without a seed) at each episode end."""
    record = []
    if first_reset:
        obs, info = env.reset(seed=seed)
        record.append((obs, info["coverage"]))
    for t in range(steps):
        obs, reward, terminated, truncated, info = env.step((t * 5 // 3) % 9)
        record.append((obs, reward, terminated, truncated, info["coverage"], info["iou"]))
        if terminated or truncated:
            obs, info = env.reset()
            record.append((obs, info["coverage"]))
    return record


def same(a, b):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b, strict=True):
        if len(x) != len(y) or not np.array_equal(x[0], y[0]) or x[1:] != y[1:]:
            return False
    return True


# Short episodes so that the runs cross several episode boundaries.
CONFIG = {"view_radius": 4, "max_episode_steps": 25, "num_sources": 2}


def test_same_seed_same_trajectory_across_episodes():
    first = play(SpillMapEnv(**CONFIG), 120, seed=11)
    again = play(SpillMapEnv(**CONFIG), 120, seed=11)
    assert same(first, again)
    # Re-seeding the same env replays it too.
    env = SpillMapEnv(**CONFIG)
    play(env, 30, seed=3)
    assert same(play(env, 120, seed=11), first)


@pytest.mark.parametrize(("seed", "other"), [(11, 12), (0, 2**32 - 1), (7, 7 + 2**16)])
def test_different_seeds_different_trajectories(seed, other):
    assert not same(
        play(SpillMapEnv(**CONFIG), 30, seed=seed), play(SpillMapEnv(**CONFIG), 30, seed=other)
    )


def test_first_unseeded_reset_draws_from_np_random():
    envs = [SpillMapEnv(**CONFIG) for _ in range(3)]
    for env, rng_seed in zip(envs, [5, 5, 6], strict=True):
        env.np_random, _ = seeding.np_random(rng_seed)
    runs = [play(env, 40) for env in envs]
    assert same(runs[0], runs[1])
    assert not same(runs[0], runs[2])


def test_unseeded_reset_continues_the_episode_engine():
    env = SpillMapEnv(**CONFIG)
    first = env.reset(seed=21)[0]
    continued = env.reset()[0]
    assert not np.array_equal(first, continued)
    other = SpillMapEnv(**CONFIG)
    other.reset(seed=21)
    np.testing.assert_array_equal(other.reset()[0], continued)


def test_observations_never_share_memory():
    env = SpillMapEnv(**CONFIG)
    record = play(env, 60, seed=1)
    observations = [entry[0] for entry in record]
    kept = [obs.copy() for obs in observations]
    for a, b in itertools.combinations(observations, 2):
        assert not np.shares_memory(a, b)
    # Writing into returned observations changes nothing the env returns later.
    for obs in observations:
        obs.fill(7.0)
    replay = play(SpillMapEnv(**CONFIG), 60, seed=1)
    for expected, entry in zip(kept, replay, strict=True):
        np.testing.assert_array_equal(entry[0], expected)
