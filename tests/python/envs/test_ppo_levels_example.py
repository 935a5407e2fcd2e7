"""examples/ppo_levels.py, the single-file PPO on a benchmark level, runs end to end on a tiny
budget: it trains on the C++ vector env, logs every episode with the env's statistics and every
update, and scores the agent and the baselines on the level's held-out maps (skipped where torch
is missing)."""

import csv
import json
import subprocess
import sys
from pathlib import Path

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
    assert summary["env_id"] == "kelvane/SpillMap-Easy-v1"
    assert summary["training_steps"] == 4096
    assert summary["training_steps_per_second"] > 0
    assert summary["env_only_steps_per_second"] > summary["training_steps_per_second"]
    assert set(summary["test_scores"]) == {"ppo", "lawnmower", "random"}
    for name, score in summary["test_scores"].items():
        assert score["episodes"] == 2, name
        assert 0.0 <= score["coverage"] <= 1.0, name
    with (out / "episodes.csv").open() as file:
        episodes = list(csv.DictReader(file))
    # 4096 steps of 16 envs: episodes of at most 200 steps end, with the env's coverage.
    assert episodes
    assert all(1 <= int(row["length"]) <= 200 for row in episodes)
    assert all(0.0 <= float(row["coverage"]) <= 1.0 for row in episodes)
    with (out / "updates.csv").open() as file:
        updates = list(csv.DictReader(file))
    assert [int(row["global_step"]) for row in updates] == [2048, 4096]
    assert (out / "agent.pt").is_file()
    with (out / "evaluation.csv").open() as file:
        evaluation = list(csv.DictReader(file))
    assert [(row["split"], int(row["seed"])) for row in evaluation] == [
        ("train", 0),
        ("train", 1),
        ("test", 2**31),
        ("test", 2**31 + 1),
    ]
