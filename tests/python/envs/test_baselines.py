"""Baseline policies of kelvane_lab.envs.baselines: the lawnmower sweeps in lanes 2 r + 1 apart,
never flies into land it can see and maps more of the spill than random moves; the frontier
searcher, on the observation alone, maps more than the lawnmower on the Easy level's held-out maps
and never flies into land; evaluate repeats for a fixed seed."""

import gymnasium as gym
import numpy as np
import pytest
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.envs.baselines import (
    MOVES,
    FrontierPolicy,
    LawnmowerPolicy,
    RandomPolicy,
    evaluate,
)
from kelvane_lab.maps import load_map

# A 24 x 24 cut of the bundled map (mostly water, a little coast) and short episodes.
SMALL_MAP = load_map()[40:64, 0:24]
SMALL = {"map": SMALL_MAP, "view_radius": 4, "max_episode_steps": 100}


def make_policy(name, env, seed=0):
    if name == "random":
        return RandomPolicy(env.action_space, seed=seed)
    if name == "frontier":
        return FrontierPolicy()
    return LawnmowerPolicy()


def test_lawnmower_maps_more_of_the_spill_than_random():
    env = SpillMapEnv(**SMALL)
    random_score = evaluate(env, RandomPolicy(env.action_space, seed=0), episodes=8, seed=100)
    lawnmower_score = evaluate(env, LawnmowerPolicy(), episodes=8, seed=100)
    assert lawnmower_score["coverage"] > random_score["coverage"] + 0.05
    assert lawnmower_score["return"] > random_score["return"]


@pytest.mark.parametrize("name", ["random", "lawnmower", "frontier"])
def test_evaluate_repeats_for_a_seed_and_follows_it(name):
    env = SpillMapEnv(**SMALL)
    policy = make_policy(name, env)
    first = evaluate(env, policy, episodes=3, seed=7)
    # Same policy object used again (its draws reseeded per episode), and a fresh env + policy.
    again = evaluate(env, policy, episodes=3, seed=7)
    other_env = SpillMapEnv(**SMALL)
    fresh = evaluate(other_env, make_policy(name, other_env, seed=123), episodes=3, seed=7)
    assert first == again == fresh
    assert first["episodes"] == 3
    assert 1 <= first["length"] <= SMALL["max_episode_steps"]
    assert 0.0 <= first["coverage"] <= 1.0
    assert 0.0 <= first["iou"] <= 1.0
    shifted = evaluate(env, policy, episodes=3, seed=8)
    assert shifted != first


def test_lawnmower_sweeps_open_water_in_lanes_until_all_is_sensed():
    rows = cols = 15
    radius = 1
    env = SpillMapEnv(
        map=np.ones((rows, cols), dtype=np.int32),
        view_radius=3,
        sensor_radius=radius,
        coverage_goal=1.0,
        max_episode_steps=1000,
    )
    observation, _ = env.reset(seed=3)
    policy = LawnmowerPolicy()
    policy.reset(env)
    start_row = env.task.positions[0][0]
    sweep_rows = set()
    steps = 0
    # Each lane is at most cols steps plus spacing steps to the next; rows / spacing + 2 lanes.
    bound = (rows // (2 * radius + 1) + 2) * (cols + 2 * radius + 1) + cols
    while not env.task.sensed().all():
        assert steps < bound, "the sweep did not sense the whole open map"
        before = tuple(env.task.positions[0])
        action = policy.act(observation)
        observation, *_ = env.step(action)
        after = tuple(env.task.positions[0])
        if MOVES[action][0] == 0 and MOVES[action][1] != 0:
            assert after[0] == before[0]
            sweep_rows.add(after[0])
        steps += 1
    lanes = {row for row in sweep_rows if row not in (0, rows - 1)}
    assert all((row - start_row) % (2 * radius + 1) == 0 for row in lanes), (start_row, lanes)
    assert len(sweep_rows) >= rows // (2 * radius + 1)


def test_frontier_search_on_the_observation_alone_beats_the_lawnmower_on_held_out_maps():
    env = gym.make("kelvane/SpillMap-Easy-v1", split="test")
    seed = 2**31
    frontier = evaluate(env, FrontierPolicy(), episodes=20, seed=seed)
    lawnmower = evaluate(env, LawnmowerPolicy(), episodes=20, seed=seed)
    random = evaluate(env, RandomPolicy(env.action_space, seed=0), episodes=20, seed=seed)
    assert frontier["coverage"] > lawnmower["coverage"] > random["coverage"]
    assert frontier["return"] > lawnmower["return"]


@pytest.mark.parametrize("name", ["lawnmower", "frontier"])
@pytest.mark.parametrize("seed", [0, 1, 2, 3])
def test_baselines_never_fly_into_land(name, seed):
    # The bundled map: coastline, islands and bays; a refused move would leave the drone put.
    env = SpillMapEnv(view_radius=4, max_episode_steps=300, coverage_goal=1.0)
    observation, _ = env.reset(seed=seed)
    policy = make_policy(name, env)
    policy.reset(env, seed=seed)
    moves = 0
    for _ in range(300):
        before = tuple(env.task.positions[0])
        action = policy.act(observation)
        observation, _, terminated, truncated, _ = env.step(action)
        if action != 0:
            moves += 1
            expected = (before[0] + MOVES[action][0], before[1] + MOVES[action][1])
            assert tuple(env.task.positions[0]) == expected
        if terminated or truncated:
            break
    assert moves > 100


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda env: evaluate(env, RandomPolicy(env.action_space, 0), 0, 0), ValueError),
        (lambda env: LawnmowerPolicy().act(env.reset(seed=0)[0]), RuntimeError),
        (lambda env: LawnmowerPolicy(sensor_radius=-1), ValueError),
        (lambda env: LawnmowerPolicy(patience=0), ValueError),
        (lambda env: FrontierPolicy(covered=0), ValueError),
        (lambda env: FrontierPolicy(patience=0), ValueError),
    ],
)
def test_baselines_refuse_misuse(call, error):
    with pytest.raises(error):
        call(SpillMapEnv(**SMALL))
