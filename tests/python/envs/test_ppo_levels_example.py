"""examples/ppo_levels.py, the single-file PPO on a benchmark level, runs end to end on a tiny
budget: it trains on the C++ vector env (through truncated episodes, whose last value it
bootstraps), logs every episode with the env's statistics and every update, and scores the agent,
greedy and sampled, and the baselines on the level's held-out maps (skipped where torch is
missing)."""

import csv
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("torch")

SCRIPT = Path(__file__).resolve().parents[3] / "examples" / "ppo_levels.py"


def test_ppo_on_a_level_trains_logs_and_scores_on_the_test_maps(tmp_path):
    out = tmp_path / "run"
    arguments = ["--total-steps", "4096", "--seed", "3", "--eval-episodes", "2"]
    subprocess.run(
        [sys.executable, str(SCRIPT), *arguments, "--out", str(out)],
        check=True,
        timeout=600,
        capture_output=True,
    )
    summary = json.loads((out / "scores.json").read_text())
    assert summary["env_id"] == "kelvane/SpillMap-Easy-v2"
    assert summary["training_steps"] == 4096
    assert summary["training_steps_per_second"] > 0
    assert summary["env_only_steps_per_second"] > summary["training_steps_per_second"]
    assert set(summary["test_scores"]) == {"ppo_greedy", "ppo_sampled", "lawnmower", "random"}
    for name, score in summary["test_scores"].items():
        assert score["episodes"] == 2, name
        assert 0.0 <= score["coverage"] <= 1.0, name
        # v2's return is the final coverage.
        assert score["return"] == pytest.approx(score["coverage"], abs=1e-5), name
    with (out / "episodes.csv").open() as file:
        episodes = list(csv.DictReader(file))
    # 4096 steps of 16 envs: episodes of at most 200 steps end, with the env's coverage.
    assert episodes
    assert all(1 <= int(row["length"]) <= 200 for row in episodes)
    # Some episodes were truncated at the step limit (the bootstrapped ones).
    assert any(int(row["length"]) == 200 for row in episodes)
    assert all(0.0 <= float(row["coverage"]) <= 1.0 for row in episodes)
    with (out / "updates.csv").open() as file:
        updates = list(csv.DictReader(file))
    assert [int(row["global_step"]) for row in updates] == [2048, 4096]
    assert (out / "agent.pt").is_file()
    with (out / "evaluation.csv").open() as file:
        evaluation = list(csv.DictReader(file))
    assert [(row["actions"], row["split"], int(row["seed"])) for row in evaluation] == [
        (actions, split, first + k)
        for actions in ("greedy", "sampled")
        for split, first in (("train", 0), ("test", 2**31))
        for k in range(2)
    ]
    test = {
        actions: [float(row["coverage"]) for row in evaluation
                  if row["actions"] == actions and row["split"] == "test"]
        for actions in ("greedy", "sampled")
    }  # fmt: skip
    for actions, coverages in test.items():
        assert np.mean(coverages) == pytest.approx(
            summary["test_scores"][f"ppo_{actions}"]["coverage"]
        )


def test_a_study_changes_the_task_adds_the_time_plane_and_trains_on_few_maps(tmp_path):
    torch = pytest.importorskip("torch")
    out = tmp_path / "study"
    arguments = [
        "--env-id", "kelvane/SpillMap-Medium-v2", "--total-steps", "2048", "--eval-episodes", "2",
        "--config", "step_cost=0.01", "--time-channel", "--num-levels", "3",
    ]  # fmt: skip
    subprocess.run(
        [sys.executable, str(SCRIPT), *arguments, "--out", str(out)],
        check=True,
        timeout=600,
        capture_output=True,
    )
    summary = json.loads((out / "scores.json").read_text())
    assert (summary["config"], summary["time_channel"], summary["num_levels"]) == (
        {"step_cost": 0.01},
        True,
        3,
    )
    # The step cost reached the env: a return is the final coverage less 0.01 a step.
    for name, score in summary["test_scores"].items():
        assert score["return"] == pytest.approx(
            score["coverage"] - 0.01 * score["length"], abs=1e-4
        ), name
    # v2's eight channels and the time plane.
    weights = torch.load(out / "agent.pt")
    assert weights["network.0.weight"].shape[1] == 9
