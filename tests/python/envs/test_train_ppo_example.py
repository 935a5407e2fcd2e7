"""examples/train_ppo.py runs end to end on a tiny budget and writes its learning log, curve and
score table (skipped where stable-baselines3 and torch, the ``train`` extra, are missing)."""

import csv
import json
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("stable_baselines3")
pytest.importorskip("matplotlib")

SCRIPT = Path(__file__).resolve().parents[3] / "examples" / "train_ppo.py"


def test_train_ppo_example_writes_curve_and_scores(tmp_path):
    out = tmp_path / "run"
    arguments = ["--timesteps", "256", "--seed", "3", "--n-envs", "2", "--eval-episodes", "2"]
    subprocess.run(
        [sys.executable, str(SCRIPT), *arguments, "--out", str(out)],
        check=True,
        timeout=600,
        capture_output=True,
    )
    summary = json.loads((out / "scores.json").read_text())
    assert summary["timesteps"] == 256
    assert summary["seed"] == 3
    assert set(summary["scores"]) == {"ppo", "ppo_sampled", "random", "lawnmower"}
    max_steps = summary["config"]["max_episode_steps"]
    for name, score in summary["scores"].items():
        assert score["episodes"] == 2, name
        assert 0.0 <= score["coverage"] <= 1.0, name
        assert 0.0 <= score["iou"] <= 1.0, name
        assert 1 <= score["length"] <= max_steps, name
    with (out / "episodes.csv").open() as file:
        rows = list(csv.DictReader(file))
    assert rows, "256 steps of 2 envs with 100-step episodes end at least two episodes"
    assert all(int(row["length"]) <= max_steps for row in rows)
    assert (out / "learning_curve.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
