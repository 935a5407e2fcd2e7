"""SpillMapVectorEnv (the envs stepped together in C++) against SyncVectorEnv over SpillMapEnv:
equal step for step across episode ends in every autoreset mode and thread count; make_vec;
returned arrays owned by the caller; refused actions and reset masks change no env; stepping
from several Python threads."""

import threading

import gymnasium as gym
import kelvane_lab.envs
import numpy as np
import pytest
from gymnasium.vector import AutoresetMode, SyncVectorEnv
from gymnasium.vector.utils import batch_space
from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv

from .vector_support import assert_same

SPILL_MAP = "kelvane/SpillMap-v0"
NUM_ENVS = 4
# Short episodes on the bundled map: some end by coverage, the others at the step limit.
QUICK = {"view_radius": 3, "max_episode_steps": 7, "coverage_goal": 0.3, "warmup_steps": 4}


def sync_env(mode):
    return SyncVectorEnv([lambda: SpillMapEnv(**QUICK)] * NUM_ENVS, autoreset_mode=mode)


@pytest.mark.parametrize("num_threads", [1, 2])
@pytest.mark.parametrize("mode", list(AutoresetMode))
def test_equals_sync_vector_env_step_for_step(mode, num_threads):
    ours = SpillMapVectorEnv(NUM_ENVS, num_threads=num_threads, autoreset_mode=mode, **QUICK)
    theirs = sync_env(mode)
    assert ours.metadata["autoreset_mode"] == theirs.metadata["autoreset_mode"] == mode
    assert ours.single_observation_space == theirs.single_observation_space
    assert ours.observation_space == theirs.observation_space
    assert ours.action_space == theirs.action_space

    def reset(**kwargs):
        options = kwargs.pop("options", None)
        copy = None if options is None else dict(options)  # SyncVectorEnv pops reset_mask
        expected = theirs.reset(options=copy, **kwargs)
        result = ours.reset(options=options, **kwargs)
        for name, a, b in zip(("obs", "infos"), result, expected, strict=True):
            assert_same(a, b, f"reset {kwargs}: {name}")

    reset(seed=11)
    rng = np.random.default_rng(3)
    ended = np.zeros(NUM_ENVS, dtype=np.bool_)
    terminations = truncations = 0
    for t in range(40):
        if t == 20:  # per-env seeds and continued engines, with an option
            reset(seed=[100, None, 102, None], options={"num_sources": 2})
            ended[:] = False
        if mode == AutoresetMode.DISABLED and ended.any():
            with pytest.raises(RuntimeError, match="reset it first"):
                ours.step(rng.integers(0, 9, NUM_ENVS))
            reset(options={"reset_mask": ended.copy()})
        actions = rng.integers(0, 9, NUM_ENVS)
        expected = theirs.step(actions)
        names = ("obs", "rewards", "terminated", "truncated", "infos")
        for name, a, b in zip(names, ours.step(actions), expected, strict=True):
            assert_same(a, b, f"step {t}: {name}")
        ended = expected[2] | expected[3]
        terminations += int(expected[2].sum())
        truncations += int(expected[3].sum())
    assert terminations >= 2, "the run should cross episodes that reach the goal"
    assert truncations >= 2, "the run should cross episodes cut at the step limit"
    ours.close()
    theirs.close()


@pytest.mark.parametrize(
    ("kwargs", "mode"),
    [
        ({}, AutoresetMode.NEXT_STEP),
        ({"vectorization_mode": "vector_entry_point"}, AutoresetMode.NEXT_STEP),
        ({"autoreset_mode": "SameStep", "num_threads": 2}, AutoresetMode.SAME_STEP),
        ({"autoreset_mode": AutoresetMode.DISABLED, "render_mode": None}, AutoresetMode.DISABLED),
    ],
)
def test_make_vec_builds_the_vector_env(kwargs, mode):
    assert kelvane_lab is not None
    envs = gym.make_vec(SPILL_MAP, num_envs=3, view_radius=3, **kwargs)
    assert isinstance(envs, SpillMapVectorEnv)
    assert envs.num_envs == 3
    assert envs.metadata["autoreset_mode"] == mode
    single = SpillMapEnv(view_radius=3)
    assert envs.single_observation_space == single.observation_space
    assert envs.single_action_space == single.action_space
    assert envs.observation_space == batch_space(single.observation_space, 3)
    assert envs.action_space == batch_space(single.action_space, 3)
    obs, _ = envs.reset(seed=0)
    assert envs.observation_space.contains(obs)
    obs, *_ = envs.step(envs.action_space.sample())
    assert envs.observation_space.contains(obs)
    envs.close()


def returned_arrays(result):
    """Every array in a reset or step result, the infos' nested ones included."""
    if isinstance(result, np.ndarray) and result.dtype == object:
        return [a for item in result if item is not None for a in returned_arrays(item)]
    if isinstance(result, np.ndarray):
        return [result]
    if isinstance(result, dict):
        return [a for value in result.values() for a in returned_arrays(value)]
    if isinstance(result, tuple):
        return [a for item in result for a in returned_arrays(item)]
    return []


@pytest.mark.parametrize("mode", list(AutoresetMode))
def test_returned_arrays_share_no_memory_with_earlier_ones(mode):
    envs = SpillMapVectorEnv(NUM_ENVS, num_threads=2, autoreset_mode=mode, **QUICK)
    earlier = returned_arrays(envs.reset(seed=1))
    rng = np.random.default_rng(0)
    saw_final = False
    for _ in range(16):
        result = envs.step(rng.integers(0, 9, NUM_ENVS))
        saw_final |= "final_obs" in result[4]
        arrays = returned_arrays(result)
        if mode == AutoresetMode.DISABLED and (result[2] | result[3]).any():
            arrays += returned_arrays(envs.reset(options={"reset_mask": result[2] | result[3]}))
        for new in arrays:
            for old in earlier:
                assert not np.shares_memory(new, old)
        earlier += arrays
    assert saw_final == (mode == AutoresetMode.SAME_STEP)


BAD_ACTIONS = [
    np.zeros(NUM_ENVS + 1, dtype=np.int64),
    np.zeros((NUM_ENVS, 1), dtype=np.int64),
    [0] * (NUM_ENVS - 1),
    np.zeros(NUM_ENVS, dtype=np.float64),
    np.zeros(NUM_ENVS, dtype=np.bool_),
    np.array([0, 0, 9, 0]),
    np.array([0, -1, 0, 0]),
    np.array([0, 0, 0, 2**40]),
    np.array([2**64 - 1, 0, 0, 0], dtype=np.uint64),
    np.array([0, 0, 0, 2**31 + 3], dtype=np.int64),
]


@pytest.mark.parametrize("actions", BAD_ACTIONS, ids=range(len(BAD_ACTIONS)))
def test_bad_actions_raise_value_error_and_change_no_env(actions):
    envs = SpillMapVectorEnv(NUM_ENVS, num_threads=2, **QUICK)
    reference = SpillMapVectorEnv(NUM_ENVS, num_threads=1, **QUICK)
    envs.reset(seed=4)
    reference.reset(seed=4)
    good = np.array([1, 2, 3, 4])
    for _ in range(3):
        envs.step(good)
        reference.step(good)
        with pytest.raises(ValueError, match=r"actions|action of env"):
            envs.step(actions)
    for a, b in zip(envs.step(good)[:4], reference.step(good)[:4], strict=True):
        assert_same(a, b, "step after the refused actions")


@pytest.mark.parametrize(
    ("kwargs", "error"),
    [
        ({"num_envs": 0}, ValueError),
        ({"num_envs": 2.0}, TypeError),
        ({"num_threads": 0}, ValueError),
        ({"autoreset_mode": "EveryStep"}, ValueError),
        ({"render_mode": "human"}, ValueError),
        ({"n_agents": 2}, TypeError),
    ],
)
def test_bad_constructor_arguments_are_refused(kwargs, error):
    with pytest.raises(error):
        SpillMapVectorEnv(**{"num_envs": 2, **kwargs})


def test_stepping_a_closed_env_is_refused():
    envs = SpillMapVectorEnv(2, **QUICK)
    envs.reset(seed=0)
    envs.close()
    with pytest.raises(RuntimeError, match="closed"):
        envs.step(np.zeros(2, dtype=np.int64))


@pytest.mark.parametrize(
    "mask",
    [
        [True, False, False, False],
        np.ones(NUM_ENVS + 1, dtype=np.bool_),
        np.ones(NUM_ENVS, dtype=np.int64),
        np.zeros(NUM_ENVS, dtype=np.bool_),
    ],
    ids=["list", "shape", "dtype", "none selected"],
)
def test_bad_reset_masks_raise_what_sync_vector_env_raises_and_change_no_env(mask):
    ours = SpillMapVectorEnv(NUM_ENVS, num_threads=2, **QUICK)
    theirs = sync_env(AutoresetMode.NEXT_STEP)
    ours.reset(seed=8)
    theirs.reset(seed=8)
    with pytest.raises((TypeError, ValueError)) as expected:
        theirs.reset(options={"reset_mask": mask})
    with pytest.raises(expected.type, match=r"reset_mask"):
        ours.reset(options={"reset_mask": mask})
    actions = np.arange(NUM_ENVS)
    names = ("obs", "rewards", "terminated", "truncated", "infos")
    for name, a, b in zip(names, ours.step(actions), theirs.step(actions), strict=True):
        assert_same(a, b, f"step after the refused mask: {name}")


def test_envs_stepped_from_several_python_threads_equal_serial_runs():
    """Steps run with the GIL released: two Python threads, each stepping its own vector env at
    the same time, get what serial runs get."""

    def run(envs, seed, steps=12):
        envs.reset(seed=seed)
        rng = np.random.default_rng(seed)
        return [envs.step(rng.integers(0, 9, NUM_ENVS))[:4] for _ in range(steps)]

    def make():
        return SpillMapVectorEnv(NUM_ENVS, num_threads=2, **QUICK)

    serial = {seed: run(make(), seed) for seed in (1, 2)}
    results = {}
    envs = {seed: make() for seed in (1, 2)}
    threads = [
        threading.Thread(target=lambda s=seed: results.__setitem__(s, run(envs[s], s)))
        for seed in (1, 2)
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert sorted(results) == [1, 2]
    for seed, expected in serial.items():
        for k, (got, want) in enumerate(zip(results[seed], expected, strict=True)):
            for a, b in zip(got, want, strict=True):
                assert_same(a, b, f"seed {seed}, step {k}")


@pytest.mark.parametrize("render_mode", [None, "rgb_array"])
def test_render_equals_sync_vector_env(render_mode):
    ours = SpillMapVectorEnv(NUM_ENVS, num_threads=2, render_mode=render_mode, **QUICK)
    theirs = SyncVectorEnv([lambda: SpillMapEnv(render_mode=render_mode, **QUICK)] * NUM_ENVS)
    assert ours.metadata == theirs.metadata
    assert ours.render_mode == theirs.render_mode == render_mode
    ours.reset(seed=21)
    theirs.reset(seed=21)
    rng = np.random.default_rng(5)
    for t in range(10):  # across episode ends
        frames, expected = ours.render(), theirs.render()
        assert len(frames) == len(expected) == NUM_ENVS
        for i, (a, b) in enumerate(zip(frames, expected, strict=True)):
            if b is None:
                assert a is None
            else:
                assert_same(a, b, f"frame of env {i} after {t} steps")
        actions = rng.integers(0, 9, NUM_ENVS)
        ours.step(actions)
        theirs.step(actions)
