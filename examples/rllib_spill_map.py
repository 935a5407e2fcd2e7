"""PPO from RLlib (Ray's current API stack) on a kelvane level: env runners that each step
their envs together in C++, on a local Ray or on a Ray cluster by address.

    pip install torch==2.13.0 && pip install '.[rllib]'   # an environment of its own
    python examples/rllib_spill_map.py --iterations 20 --env-runners 2
    python examples/rllib_spill_map.py --address ray://head:10001   # a cluster (kelvane on
                                                                    # every node)

The Team level trains one policy shared by its drones (RLlib's multi-agent envs step one by one
in Python). Each training iteration appends a row to ``--out`` (a CSV) when given.
"""

import argparse
import csv
import math
import os
import time

import ray
from kelvane_lab.envs.rllib import MODEL_CONFIG, TEAM_ID, register_rllib_envs
from ray.rllib.algorithms.ppo import PPOConfig

FIELDS = ("iteration", "env_steps", "episode_return_mean", "episodes", "seconds")


def build_config(args) -> PPOConfig:
    env_id = f"kelvane/SpillMap-{args.level}-v1"
    team = env_id == TEAM_ID
    config = PPOConfig().environment(env_id, env_config={"split": "train"})
    if team:
        config = config.multi_agent(
            policies={"drone"}, policy_mapping_fn=lambda agent_id, episode, **kwargs: "drone"
        )
    batch = args.env_runners * args.envs_per_runner * args.fragment
    return (
        config.env_runners(
            num_env_runners=args.env_runners,
            num_envs_per_env_runner=args.envs_per_runner,
            gym_env_vectorize_mode="sync" if team else "vector_entry_point",
            rollout_fragment_length=args.fragment,
        )
        .training(
            train_batch_size_per_learner=batch,
            minibatch_size=min(256, batch),
            num_epochs=4,
            lr=3e-4,
        )
        .rl_module(model_config=MODEL_CONFIG)
        .debugging(seed=args.seed)
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--level", default="Easy", help="Easy, Medium, Hard, Coast or Team")
    parser.add_argument("--iterations", type=int, default=20)
    parser.add_argument("--env-runners", type=int, default=2)
    parser.add_argument("--envs-per-runner", type=int, default=8)
    parser.add_argument("--fragment", type=int, default=64, help="steps per env and iteration")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--address", help="a Ray cluster's address (default: a local Ray)")
    parser.add_argument("--out", help="a CSV for one row per iteration")
    args = parser.parse_args()

    if args.address:
        ray.init(address=args.address)
    else:
        # one CPU for each env runner, even beyond the machine's cores (they then share them)
        ray.init(num_cpus=max(args.env_runners, os.cpu_count() or 1), include_dashboard=False)
    register_rllib_envs()
    algorithm = build_config(args).build_algo()
    rows = []
    try:
        for iteration in range(1, args.iterations + 1):
            start = time.perf_counter()
            result = algorithm.train()["env_runners"]
            rows.append(
                {
                    "iteration": iteration,
                    "env_steps": int(result["num_env_steps_sampled_lifetime"]),
                    "episode_return_mean": result.get("episode_return_mean", math.nan),
                    "episodes": int(result.get("num_episodes_lifetime", 0)),
                    "seconds": round(time.perf_counter() - start, 3),
                }
            )
            print(", ".join(f"{key} {value}" for key, value in rows[-1].items()), flush=True)
    finally:
        algorithm.stop()
        ray.shutdown()
    if args.out:
        with open(args.out, "w", newline="") as file:
            writer = csv.DictWriter(file, FIELDS)
            writer.writeheader()
            writer.writerows(rows)


if __name__ == "__main__":
    main()
