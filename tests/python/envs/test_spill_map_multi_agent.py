"""spill_map_v0, the multi-agent env: PettingZoo's own checks, its spaces and state, drones that
stay until the episode ends, the team and own rewards, and agreement with the single env."""

import pickle

import numpy as np
import pytest
from gymnasium import spaces
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.envs.spill_map_v0 import SpillMapParallelEnv, env, parallel_env, raw_env
from pettingzoo.test import api_test, parallel_api_test, parallel_seed_test
from pettingzoo.utils.wrappers import OrderEnforcingWrapper

SMALL = {"view_radius": 3, "max_episode_steps": 25, "warmup_steps": 5, "source_fuel": 600}

# PettingZoo's API checkers reset with options={"options": 1}; the env ignores that unknown key
# with its own UserWarning, which is expected here and nowhere else.
CHECKER_OPTIONS = pytest.mark.filterwarnings(
    r"ignore:unknown reset options \['options'\] ignored:UserWarning"
)


def random_actions(environment, rng):
    return {agent: int(rng.integers(0, 9)) for agent in environment.agents}


@CHECKER_OPTIONS
@pytest.mark.parametrize("n_agents", [1, 3])
def test_parallel_api_test_passes(n_agents):
    parallel_api_test(parallel_env(n_agents, **SMALL), num_cycles=40)


@CHECKER_OPTIONS
def test_aec_form_passes_api_test():
    aec = env(2, **SMALL)
    assert isinstance(aec, OrderEnforcingWrapper)
    assert isinstance(aec.env, raw_env)
    assert isinstance(aec.unwrapped, SpillMapParallelEnv)
    api_test(aec, num_cycles=40)


def test_parallel_seed_test_passes():
    parallel_seed_test(lambda: parallel_env(3, **SMALL), num_cycles=40)


def test_spaces_are_one_object_per_agent_on_every_call():
    environment = parallel_env(3, **SMALL)
    before = {
        a: (environment.observation_space(a), environment.action_space(a))
        for a in environment.possible_agents
    }
    assert environment.possible_agents == ["drone_0", "drone_1", "drone_2"]
    environment.reset(seed=3)
    environment.step(random_actions(environment, np.random.default_rng(0)))
    for agent, (observation_space, action_space) in before.items():
        assert environment.observation_space(agent) is observation_space
        assert environment.action_space(agent) is action_space
        # Several drones: the single env's 7 channels and the other-drones channel.
        assert observation_space == spaces.Box(0.0, 1.0, (8, 7, 7), np.float32)
        assert action_space == spaces.Discrete(9)
    with pytest.raises(KeyError, match="drone_3"):
        environment.observation_space("drone_3")


def test_state_is_the_normalised_density_of_the_whole_map():
    cap = 3
    environment = parallel_env(3, **SMALL, max_contamination_value=cap, sensor_radius=1)
    radius, view = 1, 3
    observations, _ = environment.reset(seed=5, options={"start_distance": 2})
    rng = np.random.default_rng(1)
    previous = None
    for _ in range(8):
        state = environment.state()
        assert state.shape == (64, 64)
        assert state in environment.state_space
        assert environment.state_space.shape == (64, 64)
        # counts / cap: whole multiples of 1 / cap, clipped at 1, and some spill present.
        np.testing.assert_allclose(state * cap, np.round(state * cap), atol=1e-5)
        assert state.max() > 0
        # The task's own observations show the same values in each drone's footprint
        # (channel 1, centred on the drone).
        for i, (row, col) in enumerate(environment.task.positions):
            window = observations[f"drone_{i}"][1]
            for dr in range(-radius, radius + 1):
                for dc in range(-radius, radius + 1):
                    r, c = row + dr, col + dc
                    if 0 <= r < 64 and 0 <= c < 64:
                        assert window[view + dr, view + dc] == state[r, c]
        assert previous is None or not np.shares_memory(state, previous)
        previous = state
        observations, *_ = environment.step(random_actions(environment, rng))


@pytest.mark.parametrize(
    ("config", "ends_by"),
    [
        ({"max_episode_steps": 6}, "truncated"),
        ({"coverage_goal": 0.05, "max_episode_steps": 400}, "terminated"),
    ],
)
def test_no_drone_leaves_before_the_episode_ends(config, ends_by):
    environment = parallel_env(3, **{**SMALL, **config})
    environment.reset(seed=11, options={"start_distance": 1})
    rng = np.random.default_rng(2)
    for _ in range(400):
        assert environment.agents == environment.possible_agents
        _, rewards, terminated, truncated, infos = environment.step(
            random_actions(environment, rng)
        )
        for result in (rewards, terminated, truncated, infos):
            assert set(result) == set(environment.possible_agents)
        assert len(set(terminated.values())) == 1
        assert len(set(truncated.values())) == 1
        if any(terminated.values()) or any(truncated.values()):
            break
    assert all((terminated if ends_by == "terminated" else truncated).values())
    assert environment.agents == []
    with pytest.raises(RuntimeError, match="episode is over"):
        environment.step({})
    environment.reset()
    assert environment.agents == environment.possible_agents


@pytest.mark.parametrize("team_weight", [0.0, 0.5, 1.0])
def test_reward_is_the_weighted_team_and_own_shares_minus_costs(team_weight):
    step_cost, land_penalty = 0.01, 0.25
    # A 12 x 12 lake: drones on the shore are refused often.
    lake = np.zeros((12, 12), dtype=np.int32)
    lake[1:11, 1:11] = 1
    environment = parallel_env(
        3,
        map=lake,
        team_weight=team_weight,
        step_cost=step_cost,
        land_penalty=land_penalty,
        view_radius=2,
        sensor_radius=1,
        source_edge_margin=4,
        source_fuel=300,
        warmup_steps=3,
        coverage_goal=1.0,
    )
    environment.reset(seed=7, options={"start_distance": 3})
    rng = np.random.default_rng(3)
    saw_own, saw_refusal = False, False
    for _ in range(20):
        if not environment.agents:
            break
        before = [tuple(p) for p in environment.task.positions]
        sensed_before = environment.task.sensed()
        actions = random_actions(environment, rng)
        _, rewards, _, _, infos = environment.step(actions)
        after = [tuple(p) for p in environment.task.positions]
        state = environment.state()
        # Independently of the shares: the fresh contaminated cells of this step, over the
        # contaminated cells now, is what the drones earned together.
        fresh = environment.task.sensed() & ~sensed_before & (state > 0)
        team = infos["drone_0"]["team_reward"]
        assert team == pytest.approx(fresh.sum() / max(1, (state > 0).sum()))
        own = [infos[f"drone_{i}"]["own_reward"] for i in range(3)]
        assert sum(own) == pytest.approx(team)
        for i, agent in enumerate(environment.possible_agents):
            assert infos[agent]["team_reward"] == team
            refused = actions[agent] != 0 and before[i] == after[i]
            expected = team_weight * team + (1.0 - team_weight) * own[i] - step_cost
            expected -= land_penalty if refused else 0.0
            assert rewards[agent] == np.float32(expected)
            saw_own |= own[i] > 0
            saw_refusal |= refused
    assert saw_own
    assert saw_refusal


def test_one_drone_behaves_like_the_single_env():
    config = {**SMALL, "max_episode_steps": 30}
    single = SpillMapEnv(**config)
    multi = parallel_env(1, **config)
    rng = np.random.default_rng(4)
    for seed in (0, 21):
        observation, info = single.reset(seed=seed, options={"num_sources": 2})
        observations, infos = multi.reset(seed=seed, options={"num_sources": 2})
        np.testing.assert_array_equal(observations["drone_0"], observation)
        assert infos["drone_0"] == info
        done = False
        while not done:
            action = int(rng.integers(0, 9))
            observation, reward, terminated, truncated, info = single.step(action)
            observations, rewards, terminations, truncations, infos = multi.step(
                {"drone_0": action}
            )
            np.testing.assert_array_equal(observations["drone_0"], observation)
            assert rewards["drone_0"] == reward
            assert (terminations["drone_0"], truncations["drone_0"]) == (terminated, truncated)
            assert {k: infos["drone_0"][k] for k in info} == info
            done = terminated or truncated
        assert multi.agents == []


def test_observations_are_new_arrays_each_call():
    environment = parallel_env(2, **SMALL)
    observations, _ = environment.reset(seed=1)
    rng = np.random.default_rng(5)
    for _ in range(3):
        previous = observations
        observations, *_ = environment.step(random_actions(environment, rng))
        for old in previous.values():
            for new in observations.values():
                assert not np.shares_memory(old, new)


def test_reset_seeding_and_options():
    environment = parallel_env(3, **SMALL)
    first, _ = environment.reset(seed=9, options={"start_distance": 0})
    # Start distance 0: every drone starts on source 0.
    assert len({tuple(p) for p in environment.task.positions}) == 1
    continued, _ = environment.reset()
    again, _ = environment.reset(seed=9, options={"start_distance": 0})
    for agent in environment.possible_agents:
        np.testing.assert_array_equal(again[agent], first[agent])
    assert any(not np.array_equal(continued[a], first[a]) for a in environment.possible_agents)
    with pytest.warns(UserWarning, match=r"unknown reset options \['start_distanse'\]"):
        environment.reset(seed=9, options={"start_distanse": 0})
    with pytest.raises(ValueError, match="num_sources"):
        environment.reset(options={"num_sources": 0})
    with pytest.raises(ValueError, match="seed"):
        environment.reset(seed=-1)


def test_pickled_env_restarts_from_its_arguments():
    environment = parallel_env(2, **SMALL, team_weight=0.25)
    observations, _ = environment.reset(seed=4)
    restored = pickle.loads(pickle.dumps(environment))
    assert restored.agents == []
    assert restored.task.config.team_weight == 0.25
    again, _ = restored.reset(seed=4)
    for agent in environment.possible_agents:
        np.testing.assert_array_equal(again[agent], observations[agent])


@pytest.mark.parametrize(
    ("arguments", "error", "match"),
    [
        ({"n_agents": 0}, ValueError, "n_agents"),
        ({"n_agents": 2.0}, TypeError, "n_agents"),
        (
            {"n_agents": 2, "speed": 3},
            TypeError,
            r"SpillMapParallelEnv\.__init__\(\) got an unexpected keyword argument 'speed'",
        ),
        ({"n_agents": 2, "render_mode": "human"}, ValueError, "render_mode"),
        ({"n_agents": 2, "map": []}, ValueError, "empty"),
        (
            {"n_agents": 2, "map": [np.ones((8, 8), np.int32), np.ones((8, 9), np.int32)]},
            ValueError,
            "one shape",
        ),
    ],
)
def test_constructor_refuses_bad_arguments(arguments, error, match):
    with pytest.raises(error, match=match):
        parallel_env(**arguments)


def test_bad_actions_and_calls_before_reset_are_refused_changing_nothing():
    environment = parallel_env(2, **SMALL)
    with pytest.raises(RuntimeError, match="before reset"):
        environment.step({"drone_0": 0, "drone_1": 0})
    with pytest.raises(RuntimeError, match="before reset"):
        environment.state()
    for view in (environment.task.density, environment.task.sensed):
        with pytest.raises(RuntimeError, match="no episode yet"):
            view()
    environment.reset(seed=2)
    positions = environment.task.positions
    for actions in ({"drone_0": 0}, {"drone_0": 0, "drone_1": 9}, {"drone_0": 0, "drone_9": 0}):
        with pytest.raises(ValueError, match="action"):
            environment.step(actions)
    assert environment.task.positions == positions
    assert environment.agents == environment.possible_agents
