"""Episode statistics kept in C++: SpillMapVectorEnv(episode_statistics=True) reports each ended
episode as Gymnasium's RecordEpisodeStatistics over SyncVectorEnv does, in every autoreset mode
and across time-limit truncation, with the task's figures at the end besides."""

import time

import numpy as np
import pytest
from gymnasium.vector import AutoresetMode, SyncVectorEnv
from gymnasium.wrappers.vector import RecordEpisodeStatistics
from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv

from .vector_support import assert_same

NUM_ENVS = 4
# Short episodes: some end by coverage, the others at the step limit.
QUICK = {"view_radius": 3, "max_episode_steps": 7, "coverage_goal": 0.3, "warmup_steps": 4}
STEP_COST = 0.01  # the task's default step cost


class MaskedResetStatistics(RecordEpisodeStatistics):
    """RecordEpisodeStatistics with its own masked-reset branch reached: SyncVectorEnv pops
    ``reset_mask`` from the options it is given, so the wrapper, which looks for the mask after
    the reset, restarts every env's statistics instead of the masked envs' only."""

    def reset(self, seed=None, options=None):
        mask = None if options is None else options.get("reset_mask")
        if mask is None:
            return super().reset(seed=seed, options=options)
        observations, infos = self.env.reset(seed=seed, options=options)
        self.episode_start_times[mask] = time.perf_counter()
        self.episode_returns[mask] = 0
        self.episode_lengths[mask] = 0
        self.prev_dones[mask] = False
        return observations, infos


def recorded_sync_env(mode):
    envs = SyncVectorEnv([lambda: SpillMapEnv(**QUICK)] * NUM_ENVS, autoreset_mode=mode)
    return MaskedResetStatistics(envs)


@pytest.mark.parametrize("mode", list(AutoresetMode))
def test_equals_record_episode_statistics(mode):
    ours = SpillMapVectorEnv(
        NUM_ENVS, num_threads=2, autoreset_mode=mode, episode_statistics=True, **QUICK
    )
    theirs = recorded_sync_env(mode)
    assert_same(ours.reset(seed=5)[0], theirs.reset(seed=5)[0], "reset")
    rng = np.random.default_rng(8)
    ended = np.zeros(NUM_ENVS, dtype=np.bool_)
    first_reward = np.full(NUM_ENVS, -1)  # first step of the episode with a detection reward
    episodes = truncated_episodes = 0
    for t in range(60):
        if t == 30:  # a reset in the middle of episodes starts their statistics again
            ours.reset(seed=50)
            theirs.reset(seed=50)
            ended[:] = False
            first_reward[:] = -1
        if mode == AutoresetMode.DISABLED and ended.any():
            ours.reset(options={"reset_mask": ended.copy()})
            theirs.reset(options={"reset_mask": ended.copy()})
            first_reward[ended] = -1
        elif mode == AutoresetMode.NEXT_STEP:
            first_reward[ended] = -1  # this step resets them
        actions = rng.integers(0, 9, NUM_ENVS)
        obs, rewards, terminated, truncated, infos = ours.step(actions)
        expected = theirs.step(actions)
        assert_same(obs, expected[0], f"step {t}: obs")
        assert_same(rewards, expected[1], f"step {t}: rewards")
        expected_infos = expected[4]
        assert ("episode" in infos) == ("episode" in expected_infos), f"step {t}"
        stepped = ~ended if mode == AutoresetMode.NEXT_STEP else np.ones(NUM_ENVS, bool)
        steps = infos["episode_step"]
        if mode == AutoresetMode.SAME_STEP and "final_info" in infos:
            steps = np.where(infos["_final_info"], infos["final_info"]["episode_step"], steps)
        # (float32 rewards: a margin above -step_cost, far below the smallest detection share)
        detected = stepped & (rewards > -STEP_COST + 1e-6) & (first_reward < 0)
        first_reward[detected] = steps[detected]
        ended = terminated | truncated
        if "episode" not in infos:
            continue
        episode, theirs_episode = infos["episode"], expected_infos["episode"]
        assert_same(infos["_episode"], expected_infos["_episode"], f"step {t}: _episode")
        for key in ("r", "l"):
            assert_same(episode[key], theirs_episode[key], f"step {t}: episode[{key!r}]")
        mask = infos["_episode"]
        assert episode["t"].dtype == np.float64
        assert (episode["t"][mask] >= 0).all()
        assert (episode["t"][~mask] == 0).all()
        # The task's figures: those of the step that ended the episode.
        final = infos["final_info"] if mode == AutoresetMode.SAME_STEP else infos
        np.testing.assert_array_equal(episode["coverage"][mask], final["coverage"][mask])
        np.testing.assert_array_equal(episode["iou"][mask], final["iou"][mask])
        for i in np.flatnonzero(mask):
            detection = episode["first_detection"][i]
            assert -1 <= detection <= episode["l"][i]
            # A newly sensed contaminated cell is a detection, at that step at the latest.
            if first_reward[i] >= 0:
                assert 0 <= detection <= first_reward[i]
            # A cell believed contaminated was seen contaminated.
            if episode["iou"][i] > 0:
                assert detection >= 0
        episodes += int(mask.sum())
        truncated_episodes += int((mask & truncated & ~terminated).sum())
        if mode == AutoresetMode.SAME_STEP:
            first_reward[mask] = -1
    assert episodes >= 6
    assert truncated_episodes >= 2, "the run should cross episodes cut at the step limit"


def test_off_by_default_and_beside_the_other_infos():
    envs = SpillMapVectorEnv(2, **QUICK)
    envs.reset(seed=0)
    for _ in range(QUICK["max_episode_steps"]):
        infos = envs.step(np.zeros(2, dtype=np.int64))[4]
        assert "episode" not in infos
    # Off, it leaves the key to RecordEpisodeStatistics.
    wrapped = RecordEpisodeStatistics(SpillMapVectorEnv(2, **QUICK))
    wrapped.reset(seed=0)
    for _ in range(QUICK["max_episode_steps"]):
        infos = wrapped.step(np.zeros(2, dtype=np.int64))[4]
    assert infos["_episode"].all()
