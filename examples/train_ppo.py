"""Trains PPO (stable-baselines3, CPU) on a small kelvane/SpillMap-v0 and scores it against the
random and lawnmower baselines.

Needs the ``train`` extra and a CPU build of torch::

    pip install torch==2.13.0
    pip install .[rl,train]
    python examples/train_ppo.py --timesteps 100000 --seed 0 --out ppo_spill_map

Writes into ``--out``: ``episodes.csv`` (every training episode: timestep, return, length,
coverage, IoU), ``learning_curve.png`` and ``scores.json`` (the final evaluation of PPO,
random and lawnmower on the same seeded episodes, and the run's settings and wall time).
"""

import argparse
import csv
import json
import time
from pathlib import Path

import gymnasium as gym
import kelvane_lab.envs  # noqa: F401 (registers kelvane/SpillMap-v0)
import numpy as np
from kelvane_lab.envs.baselines import LawnmowerPolicy, RandomPolicy, evaluate
from kelvane_lab.maps import load_map

ENV_ID = "kelvane/SpillMap-v0"
#: Evaluation episodes are reset with seeds EVAL_SEED_OFFSET + seed + k, apart from training's.
EVAL_SEED_OFFSET = 1_000_000


def small_config():
    """A small task: a 24 x 24 cut of the bundled map (open water and a little coast), a 9 x 9
    window and 100-step episodes; everything else (rewards included) is the env's default."""
    return {"map": load_map()[40:64, 0:24], "view_radius": 4, "max_episode_steps": 100}


class ModelPolicy:
    """A trained stable-baselines3 model as a kelvane_lab.envs.baselines policy."""

    def __init__(self, model, deterministic):
        self.model = model
        self.deterministic = deterministic

    def reset(self, env=None, seed=None):
        if seed is not None:
            self.model.set_random_seed(seed)

    def act(self, observation):
        action, _ = self.model.predict(observation, deterministic=self.deterministic)
        return int(action)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timesteps", type=int, default=100_000, help="PPO training steps")
    parser.add_argument("--seed", type=int, default=0, help="seed of training and evaluation")
    parser.add_argument("--out", type=Path, default=Path("ppo_spill_map"), help="output folder")
    parser.add_argument("--n-envs", type=int, default=4, help="parallel training envs")
    parser.add_argument("--eval-episodes", type=int, default=20, help="episodes per policy")
    arguments = parser.parse_args()
    if arguments.timesteps < 1 or arguments.n_envs < 1 or arguments.eval_episodes < 1:
        parser.error("--timesteps, --n-envs and --eval-episodes must be >= 1")
    return arguments


def train(arguments, config):
    import torch
    from kelvane_lab.envs.sb3 import SpillMapSB3VecEnv
    from stable_baselines3 import PPO
    from stable_baselines3.common.callbacks import BaseCallback

    torch.set_num_threads(1)

    class EpisodeLog(BaseCallback):
        """Collects the end-of-episode records (``episode``, as SB3's Monitor writes them) with
        the task's coverage and IoU."""

        def __init__(self):
            super().__init__()
            self.rows = []

        def _on_step(self):
            for info in self.locals["infos"]:
                if "episode" in info:
                    self.rows.append(
                        {
                            "timestep": self.num_timesteps,
                            "return": float(info["episode"]["r"]),
                            "length": int(info["episode"]["l"]),
                            "coverage": float(info["coverage"]),
                            "iou": float(info["iou"]),
                        }
                    )
                    if len(self.rows) % 200 == 0:
                        recent = self.rows[-200:]
                        print(
                            f"step {self.num_timesteps:>8}  episodes {len(self.rows):>6}  "
                            f"return {np.mean([r['return'] for r in recent]):+.3f}  "
                            f"coverage {np.mean([r['coverage'] for r in recent]):.3f}",
                            flush=True,
                        )
            return True

    # The envs step in C++ threads. Training env i is first reset with seed + i (PPO seeds the
    # vector env with its seed); the results are those of SB3's DummyVecEnv over the same envs.
    vec_env = SpillMapSB3VecEnv(arguments.n_envs, **config)
    steps_per_env = max(8, min(512, arguments.timesteps // arguments.n_envs))
    model = PPO(
        "MlpPolicy",  # the (7, 9, 9) observation is flattened into a 567-float vector
        vec_env,
        n_steps=steps_per_env,
        batch_size=min(256, steps_per_env * arguments.n_envs),
        n_epochs=10,
        learning_rate=3e-4,
        gamma=0.99,
        ent_coef=0.01,
        policy_kwargs={"net_arch": [128, 128]},
        seed=arguments.seed,
        device="cpu",
        verbose=0,
    )
    log = EpisodeLog()
    started = time.perf_counter()
    model.learn(total_timesteps=arguments.timesteps, callback=log)
    seconds = time.perf_counter() - started
    vec_env.close()
    return model, log.rows, seconds


def moving_average(values, window):
    values = np.asarray(values, dtype=float)
    if len(values) == 0:
        return values
    window = max(1, min(window, len(values)))
    kernel = np.ones(window) / window
    return np.convolve(values, kernel, mode="valid")


def plot(rows, scores, path, window=200):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter

    figure, axes = plt.subplots(1, 2, figsize=(9, 3.3), dpi=90)
    for axis, key, label in (
        (axes[0], "return", "episode return"),
        (axes[1], "coverage", "final coverage"),
    ):
        if rows:
            smooth = moving_average([r[key] for r in rows], window)
            steps = [r["timestep"] for r in rows][len(rows) - len(smooth) :]
            axis.plot(steps, smooth, color="tab:blue", label=f"PPO training (mean of {window})")
        for name, color in (("random", "tab:red"), ("lawnmower", "tab:green")):
            axis.axhline(scores[name][key], color=color, linestyle="--", label=f"{name} (eval)")
        axis.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x / 1000:.0f}k"))
        axis.set_xlabel("training steps")
        axis.set_ylabel(label)
        axis.grid(alpha=0.3)
    axes[0].legend(fontsize=8, loc="lower right")
    figure.suptitle("PPO on a small kelvane/SpillMap-v0 (24 x 24 map, 100-step episodes)")
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def main():
    arguments = parse_arguments()
    arguments.out.mkdir(parents=True, exist_ok=True)
    config = small_config()

    model, rows, seconds = train(arguments, config)
    print(f"trained {arguments.timesteps} steps in {seconds:.0f} s", flush=True)

    with (arguments.out / "episodes.csv").open("w", newline="") as file:
        writer = csv.DictWriter(
            file, fieldnames=["timestep", "return", "length", "coverage", "iou"]
        )
        writer.writeheader()
        writer.writerows(rows)

    env = gym.make(ENV_ID, **config)
    eval_seed = EVAL_SEED_OFFSET + arguments.seed
    policies = {
        "ppo": ModelPolicy(model, deterministic=True),
        "ppo_sampled": ModelPolicy(model, deterministic=False),
        "random": RandomPolicy(env.action_space, seed=arguments.seed),
        "lawnmower": LawnmowerPolicy(),
    }
    scores = {
        name: evaluate(env, policy, arguments.eval_episodes, eval_seed)
        for name, policy in policies.items()
    }
    env.close()

    print(f"{'policy':<12} {'return':>8} {'coverage':>9} {'iou':>6} {'length':>7}")
    for name, score in scores.items():
        print(
            f"{name:<12} {score['return']:>+8.3f} {score['coverage']:>9.3f} "
            f"{score['iou']:>6.3f} {score['length']:>7.1f}"
        )

    plot(rows, scores, arguments.out / "learning_curve.png")
    summary = {
        "env_id": ENV_ID,
        "config": {key: value for key, value in config.items() if key != "map"}
        | {"map": "bundled Saronic Gulf map, rows 40:64, columns 0:24"},
        "timesteps": arguments.timesteps,
        "seed": arguments.seed,
        "n_envs": arguments.n_envs,
        "training_seconds": round(seconds, 1),
        "training_episodes": len(rows),
        "eval_episodes": arguments.eval_episodes,
        "eval_seeds": [eval_seed, eval_seed + arguments.eval_episodes - 1],
        "scores": scores,
    }
    (arguments.out / "scores.json").write_text(json.dumps(summary, indent=2) + "\n")
    print(f"wrote {arguments.out}/episodes.csv, learning_curve.png, scores.json")


if __name__ == "__main__":
    main()
