"""kelvane's envs in TorchRL: the single env through ``GymEnv`` and the C++ vector env through
``GymWrapper``, each checked with ``check_env_specs``, then a short rollout of random actions
collected as a TensorDict.

    pip install torch==2.13.0 && pip install '.[torchrl]'
    python examples/torchrl_spill_map.py --num-envs 8 --steps 100

TorchRL's vector wrapper takes the vector env with autoreset ``SameStep`` or ``Disabled`` (it
refuses ``NextStep``, Gymnasium's default): build ``SpillMapVectorEnv`` with one of them.
"""

import argparse

import kelvane_lab.envs  # noqa: F401  (registers the ids)
from kelvane_lab.envs import SpillMapVectorEnv
from torchrl.envs import GymEnv, GymWrapper
from torchrl.envs.utils import check_env_specs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--env-id", default="kelvane/SpillMap-Easy-v1")
    parser.add_argument("--num-envs", type=int, default=8)
    parser.add_argument("--steps", type=int, default=100)
    args = parser.parse_args()

    single = GymEnv(args.env_id)
    check_env_specs(single)
    print("single env:", single.observation_spec["observation"].shape)

    vector = GymWrapper(SpillMapVectorEnv(args.num_envs, autoreset_mode="SameStep", view_radius=5))
    check_env_specs(vector)
    rollout = vector.rollout(args.steps, break_when_any_done=False)
    done = rollout["next", "done"].sum().item()
    reward = rollout["next", "reward"].mean().item()
    print(
        f"vector env: rollout {tuple(rollout.batch_size)}, {done} episode ends, "
        f"mean reward {reward:+.4f}"
    )


if __name__ == "__main__":
    main()
