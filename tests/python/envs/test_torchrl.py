"""TorchRL takes the envs: the single env through GymEnv (which probes constructor arguments
such as frameskip and needs Python's own TypeError for an unknown one) and the C++ vector env
through GymWrapper in the autoreset modes TorchRL accepts, each passing check_env_specs; and the
example runs."""

import runpy
import sys
from pathlib import Path

import pytest

torchrl_envs = pytest.importorskip("torchrl.envs")
from kelvane_lab.envs import SpillMapVectorEnv  # noqa: E402
from torchrl.envs.utils import check_env_specs  # noqa: E402

EXAMPLE = Path(__file__).resolve().parents[3] / "examples" / "torchrl_spill_map.py"
QUICK = {"view_radius": 3, "max_episode_steps": 7, "coverage_goal": 0.3}


@pytest.mark.parametrize("env_id", ["kelvane/SpillMap-v0", "kelvane/SpillMap-Easy-v1"])
def test_gym_env_passes_check_env_specs(env_id):
    import kelvane_lab.envs  # noqa: F401

    env = torchrl_envs.GymEnv(env_id)
    check_env_specs(env)
    rollout = env.rollout(5)
    assert rollout["observation"].shape[-3:] == env.observation_spec["observation"].shape


@pytest.mark.parametrize("mode", ["SameStep", "Disabled"])
def test_vector_env_through_gym_wrapper(mode):
    env = torchrl_envs.GymWrapper(SpillMapVectorEnv(4, autoreset_mode=mode, **QUICK))
    check_env_specs(env)
    rollout = env.rollout(20, break_when_any_done=False)
    assert tuple(rollout.batch_size) == (4, 20)
    # Episodes end within the rollout and the envs go on.
    assert rollout["next", "done"].sum() >= 4


def test_next_step_autoreset_is_refused_by_torchrl():
    with pytest.raises(RuntimeError, match="SAME_STEP or DISABLED"):
        torchrl_envs.GymWrapper(SpillMapVectorEnv(2, **QUICK))


def test_example_runs(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["torchrl_spill_map.py", "--num-envs", "2", "--steps", "10"])
    runpy.run_path(str(EXAMPLE), run_name="__main__")
    assert "vector env: rollout (2, 10)" in capsys.readouterr().out
