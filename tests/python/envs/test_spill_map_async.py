"""Asynchronous stepping (send/recv): each env's trajectory depends only on its seed and its
actions, so envs received in whatever order they finish give, env by env, what the synchronous
vector env gives; and misuse is refused at once, never a hang."""

import numpy as np
import pytest
from gymnasium.vector import AutoresetMode
from kelvane_lab.envs import SpillMapVectorEnv
from kelvane_lab.envs.spill_map_async import SpillMapAsyncEnv

NUM_ENVS = 6
STEPS = 24
QUICK = {"view_radius": 3, "max_episode_steps": 7, "coverage_goal": 0.3, "warmup_steps": 4}


def synchronous(mode, actions):
    """Each env's results, step by step, from the vector env: (obs, reward, ended, final obs)."""
    envs = SpillMapVectorEnv(NUM_ENVS, autoreset_mode=mode, **QUICK)
    observations, _ = envs.reset(seed=3)
    history = [[(observations[i], 0.0, False, None)] for i in range(NUM_ENVS)]
    for k in range(STEPS):
        observations, rewards, terminated, truncated, infos = envs.step(actions[:, k])
        for i in range(NUM_ENVS):
            final = infos["final_obs"][i] if "final_obs" in infos else None
            ended = bool(terminated[i] or truncated[i])
            history[i].append((observations[i], rewards[i], ended, final))
    return history


@pytest.mark.parametrize("batch_size", [1, 4])
@pytest.mark.parametrize("mode", [AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP])
def test_each_env_follows_its_own_trajectory(mode, batch_size):
    # Every received env is sent its next action, so envs run ahead of others by whole steps;
    # the first STEPS steps of each are compared.
    actions = np.random.default_rng(5).integers(0, 9, (NUM_ENVS, 4 * STEPS))
    expected = synchronous(mode, actions)
    envs = SpillMapAsyncEnv(
        NUM_ENVS, batch_size=batch_size, num_threads=2, autoreset_mode=mode, **QUICK
    )
    envs.async_reset(seed=3)
    history = [[] for _ in range(NUM_ENVS)]
    while min(len(h) for h in history) <= STEPS:
        observations, rewards, terminated, truncated, info = envs.recv()
        ids = info["env_id"]
        for k, i in enumerate(ids):
            final = info["final_obs"][k] if "final_obs" in info else None
            ended = bool(terminated[k] or truncated[k])
            history[i].append((observations[k], rewards[k], ended, final))
        # An env far ahead of the others (past the compared steps) stays put.
        steps = [len(history[i]) - 1 for i in ids]
        envs.send(
            np.array(
                [
                    actions[i, k] if k < actions.shape[1] else 0
                    for i, k in zip(ids, steps, strict=True)
                ]
            ),
            ids,
        )
    for i in range(NUM_ENVS):
        for t in range(STEPS + 1):
            (obs, reward, ended, final), want = history[i][t], expected[i][t]
            np.testing.assert_array_equal(obs, want[0], err_msg=f"env {i} step {t}: obs")
            assert reward == want[1], f"env {i} step {t}: reward"
            assert ended == want[2], f"env {i} step {t}: end"
            if want[3] is not None:
                np.testing.assert_array_equal(final, want[3], err_msg=f"env {i} step {t}")
    # Episodes ended along the way, so autoresets were crossed.
    assert sum(h[2] for i in range(NUM_ENVS) for h in history[i][: STEPS + 1]) >= NUM_ENVS


def test_misuse_is_refused_without_waiting():
    envs = SpillMapAsyncEnv(4, batch_size=2, num_threads=2, **QUICK)
    envs.async_reset(seed=0)
    _, _, _, _, info = envs.recv()
    first = info["env_id"]
    with pytest.raises(RuntimeError, match="has results not yet received"):
        envs.send(np.zeros(1, dtype=np.int64), np.setdiff1d(np.arange(4), first)[:1])
    envs.send(np.zeros(2, dtype=np.int64), first)
    with pytest.raises(RuntimeError, match=r"still stepping|has results not yet received"):
        envs.send(np.zeros(1, dtype=np.int64), first[:1])
    envs.recv()  # the other two reset envs, or the two stepped ones
    envs.recv()
    # Nothing in flight or ready: a recv would wait forever.
    with pytest.raises(RuntimeError, match="send more first"):
        envs.recv()
    with pytest.raises(ValueError, match=r"env ids must be in 0\.\.3"):
        envs.send(np.zeros(1, dtype=np.int64), np.array([4]))
    with pytest.raises(ValueError, match=r"actions must be in 0\.\.8"):
        envs.send(np.array([9]), np.array([0]))


@pytest.mark.parametrize(
    ("kwargs", "error", "match"),
    [
        ({"batch_size": 0}, ValueError, "batch_size must be in 1..3"),
        ({"batch_size": 4}, ValueError, "batch_size must be in 1..3"),
        ({"autoreset_mode": "Disabled"}, ValueError, "needs an autoreset"),
    ],
)
def test_bad_arguments(kwargs, error, match):
    with pytest.raises(error, match=match):
        SpillMapAsyncEnv(3, **kwargs, **QUICK)
