"""Stable-Baselines3 on kelvane's C++ vector env against SB3's own vector envs: the env-steps per
second of SB3's PPO training (the learner included) and of the vec env alone (random actions),
with ``SpillMapSB3VecEnv``, ``DummyVecEnv`` and ``SubprocVecEnv`` over the same task and seed,
in the same run.

Run on a quiet machine (the figures are wall-clock rates):
    python benchmarks/sb3_benchmark.py --num-envs 8 --timesteps 20000 --repeats 3
The task is examples/train_ppo.py's (a 24 x 24 map, a 9 x 9 window, 100-step episodes) with its
PPO settings (MlpPolicy 128 x 128). The variants take turns run by run; the best run of each is
reported, with its ratio to DummyVecEnv.
"""

import argparse
import time

import numpy as np
import torch
from kelvane_lab.envs import SpillMapEnv
from kelvane_lab.envs.sb3 import SpillMapSB3VecEnv
from kelvane_lab.maps import load_map
from stable_baselines3 import PPO
from stable_baselines3.common.monitor import Monitor
from stable_baselines3.common.vec_env import DummyVecEnv, SubprocVecEnv

CONFIG = {"map": load_map()[40:64, 0:24], "view_radius": 4, "max_episode_steps": 100}


def make(kind, num_envs, num_threads):
    if kind == "kelvane":
        return SpillMapSB3VecEnv(num_envs, num_threads=num_threads, **CONFIG)
    factories = [lambda: Monitor(SpillMapEnv(**CONFIG))] * num_envs
    if kind == "dummy":
        return DummyVecEnv(factories)
    return SubprocVecEnv(factories, start_method="fork")


def env_only(vec_env, steps):
    vec_env.seed(0)
    vec_env.reset()
    actions = np.random.default_rng(0).integers(0, 9, size=(steps, vec_env.num_envs))
    began = time.perf_counter()
    for k in range(steps):
        vec_env.step(actions[k])
    return steps * vec_env.num_envs / (time.perf_counter() - began)


def training(vec_env, timesteps):
    steps = max(8, min(512, timesteps // vec_env.num_envs))
    model = PPO(
        "MlpPolicy",
        vec_env,
        n_steps=steps,
        batch_size=min(256, steps * vec_env.num_envs),
        n_epochs=10,
        learning_rate=3e-4,
        ent_coef=0.01,
        policy_kwargs={"net_arch": [128, 128]},
        seed=0,
        device="cpu",
    )
    began = time.perf_counter()
    model.learn(total_timesteps=timesteps)
    return model.num_timesteps / (time.perf_counter() - began)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=8)
    parser.add_argument("--num-threads", type=int, default=2)
    parser.add_argument("--timesteps", type=int, default=20_000)
    parser.add_argument("--env-steps", type=int, default=2_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    torch.set_num_threads(1)
    kinds = ("kelvane", "dummy", "subproc")
    best = {kind: {"train": 0.0, "env": 0.0} for kind in kinds}
    for _ in range(args.repeats):
        for kind in kinds:
            vec_env = make(kind, args.num_envs, args.num_threads)
            try:
                best[kind]["env"] = max(best[kind]["env"], env_only(vec_env, args.env_steps))
                best[kind]["train"] = max(best[kind]["train"], training(vec_env, args.timesteps))
            finally:
                vec_env.close()
    reference = best["dummy"]
    print(f"{args.num_envs} envs, PPO MlpPolicy, torch threads 1, best of {args.repeats}")
    print("| vec env | PPO env-steps/s (learner included) | vec env alone, env-steps/s |")
    print("|---|---|---|")
    for kind in kinds:
        train, env = best[kind]["train"], best[kind]["env"]
        print(
            f"| {kind} | {train:,.0f} ({train / reference['train']:.2f} x) | "
            f"{env:,.0f} ({env / reference['env']:.2f} x) |"
        )


if __name__ == "__main__":
    main()
