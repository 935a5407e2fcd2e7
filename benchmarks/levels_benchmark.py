"""What drawing a new procedural map every episode costs: the map generator's time per map, and
the env-steps per second of SpillMapVectorEnv on procedural levels (a new map each episode)
against the same env on one fixed generated map, in the same run.

Run on a quiet machine (the figures are wall-clock rates):
    python benchmarks/levels_benchmark.py --num-envs 8 --steps 2000 --repeats 5
The envs step random actions with the default autoreset, so episodes end (at the step limit or
the coverage goal) and reset throughout the timed steps; the variants take turns run by run and
the best run of each is reported.
"""

import argparse
import time

import numpy as np
from kelvane_lab.envs import SpillMapVectorEnv
from kelvane_lab.envs.levels import ProceduralMaps, generate_map


def generator_time(rows, cols, maps):
    """Seconds per map, the best of three passes over ``maps`` seeds."""
    best = float("inf")
    for attempt in range(3):
        began = time.perf_counter()
        for seed in range(maps):
            generate_map(attempt * maps + seed, rows=rows, cols=cols)
        best = min(best, (time.perf_counter() - began) / maps)
    return best


def steps_per_second(envs, steps, actions):
    envs.reset(seed=0)
    began = time.perf_counter()
    for k in range(steps):
        envs.step(actions[k])
    return steps * envs.num_envs / (time.perf_counter() - began)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=8)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--max-episode-steps", type=int, default=200)
    args = parser.parse_args()

    for rows, cols in ((64, 64), (128, 128)):
        seconds = generator_time(rows, cols, 200)
        print(f"generator: {rows} x {cols} map in {seconds * 1e6:.0f} us")

    config = {"max_episode_steps": args.max_episode_steps}
    variants = {
        "one fixed generated map": {"map": generate_map(0)},
        "procedural levels (new map each episode)": {"map": ProceduralMaps()},
    }
    envs = {
        name: SpillMapVectorEnv(args.num_envs, num_threads=args.threads, **kwargs, **config)
        for name, kwargs in variants.items()
    }
    actions = np.random.default_rng(0).integers(0, 9, size=(args.steps, args.num_envs))
    best = dict.fromkeys(envs, 0.0)
    for _ in range(args.repeats):
        for name, env in envs.items():
            best[name] = max(best[name], steps_per_second(env, args.steps, actions))
    reference = best["one fixed generated map"]
    print(
        f"{args.num_envs} envs, {args.threads} threads, episodes of at most "
        f"{args.max_episode_steps} steps, best of {args.repeats}:"
    )
    for name, rate in best.items():
        print(f"  {name:<44} {rate:>10,.0f} env-steps/s  {rate / reference:.3f} x")
    for env in envs.values():
        env.close()


if __name__ == "__main__":
    main()
