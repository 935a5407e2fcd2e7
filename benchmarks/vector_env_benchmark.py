"""Env-steps per second of SpillMapVectorEnv (the envs stepped by C++ threads) with 1 and 2
threads against gymnasium's SyncVectorEnv over SpillMapEnv, same number of envs, same config.

Run on a quiet machine (the figures are wall-clock rates):
    python benchmarks/vector_env_benchmark.py --num-envs 8 --steps 300
Configurations: ``default`` (the bundled 64 x 64 map, the default task config) and ``tiny`` (a
32 x 32 all-water map with a source fuel of 256 particles and a 7 x 7 window).
"""

import argparse
import time

import numpy as np
from gymnasium.vector import SyncVectorEnv
from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv

CONFIGS = {
    "default": {},
    "tiny": {
        "map": np.ones((32, 32), dtype=np.int32),
        "source_fuel": 256,
        "view_radius": 3,
        "start_distance": 4,
    },
}


def steps_per_second(envs, num_envs, steps, repeats):
    """The best of ``repeats`` timed runs of ``steps`` vector steps with random actions."""
    rng = np.random.default_rng(0)
    actions = rng.integers(0, 9, (steps, num_envs))
    envs.reset(seed=0)
    for k in range(min(steps, 20)):  # warm-up
        envs.step(actions[k])
    best = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        for k in range(steps):
            envs.step(actions[k])
        best = max(best, num_envs * steps / (time.perf_counter() - start))
    envs.close()
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=8)
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--configs", nargs="+", choices=sorted(CONFIGS), default=sorted(CONFIGS))
    args = parser.parse_args()
    n = args.num_envs
    print(f"{n} envs, {args.steps} steps, best of {args.repeats}; env-steps per second")
    for name in args.configs:
        config = CONFIGS[name]
        sync = steps_per_second(
            SyncVectorEnv([lambda config=config: SpillMapEnv(**config)] * n),
            n,
            args.steps,
            args.repeats,
        )
        rates = {"SyncVectorEnv": sync}
        for threads in (1, 2):
            rates[f"SpillMapVectorEnv, {threads} thread{'s' * (threads > 1)}"] = steps_per_second(
                SpillMapVectorEnv(n, num_threads=threads, **config), n, args.steps, args.repeats
            )
        for label, rate in rates.items():
            print(f"{name:8s} {label:30s} {rate:12.0f}   {rate / sync:5.2f} x sync")
        two, one = rates["SpillMapVectorEnv, 2 threads"], rates["SpillMapVectorEnv, 1 thread"]
        print(f"{name:8s} 2 threads / 1 thread: {two / one:.2f}")


if __name__ == "__main__":
    main()
