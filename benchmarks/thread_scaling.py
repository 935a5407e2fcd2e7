"""How the C++ vector env scales with threads: env-steps per second of SpillMapVectorEnv with 1
and 2 threads at 8, 64 and 256 envs, and the ratio of the two, in the same run; beside them the
same figures for EnvPool's MiniGrid-Empty-8x8-v0 (a C++ grid world) when an interpreter with
envpool is given.

Run on a quiet machine (the figures are wall-clock rates):
    python3 -m venv /tmp/envpool && /tmp/envpool/bin/pip install envpool
    python benchmarks/thread_scaling.py --repeats 5 --envpool-python /tmp/envpool/bin/python
Each run resets (seed 0), takes 10 warm-up steps and times enough vector steps for about 20,000
env-steps with random actions; the thread counts take turns run by run and the best run of each
is reported. EnvPool runs in its own interpreter (``--envpool-python``), so that its
dependencies stay out of this environment.
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np

ENV_COUNTS = (8, 64, 256)
THREADS = (1, 2)
ENV_STEPS = 20_000
WARM_UP = 10
ENVPOOL_TASK = "MiniGrid-Empty-8x8-v0"


def rate(envs, num_envs, actions_of, steps):
    envs.reset(seed=0)
    for _ in range(WARM_UP):
        envs.step(actions_of())
    began = time.perf_counter()
    for _ in range(steps):
        envs.step(actions_of())
    return steps * num_envs / (time.perf_counter() - began)


def kelvane_rates(repeats):
    from kelvane_lab.envs import SpillMapVectorEnv

    rng = np.random.default_rng(0)
    best = {}
    for num_envs in ENV_COUNTS:
        steps = max(20, ENV_STEPS // num_envs)
        envs = {t: SpillMapVectorEnv(num_envs, num_threads=t) for t in THREADS}
        for _ in range(repeats):
            for t in THREADS:
                value = rate(envs[t], num_envs, lambda n=num_envs: rng.integers(0, 9, n), steps)
                best[(num_envs, t)] = max(best.get((num_envs, t), 0.0), value)
        for e in envs.values():
            e.close()
    return best


def envpool_rates(repeats):
    import envpool

    rng = np.random.default_rng(0)
    best = {}
    for num_envs in ENV_COUNTS:
        steps = max(20, ENV_STEPS // num_envs)
        envs = {
            t: envpool.make(ENVPOOL_TASK, env_type="gymnasium", num_envs=num_envs, num_threads=t)
            for t in THREADS
        }
        for _ in range(repeats):
            for t in THREADS:
                n = envs[t].action_space.n
                value = rate(
                    envs[t], num_envs, lambda k=num_envs, n=n: rng.integers(0, n, k), steps
                )
                best[(num_envs, t)] = max(best.get((num_envs, t), 0.0), value)
    return best, envpool.__version__


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--envpool-python", help="an interpreter with envpool installed")
    parser.add_argument("--envpool-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.envpool_only:
        best, version = envpool_rates(args.repeats)
        print(json.dumps({"version": version, "rates": [[*k, v] for k, v in best.items()]}))
        return
    rows = {"kelvane SpillMap-v0": kelvane_rates(args.repeats)}
    if args.envpool_python:
        out = subprocess.run(
            [args.envpool_python, __file__, "--envpool-only", "--repeats", str(args.repeats)],
            check=True,
            capture_output=True,
            text=True,
        ).stdout
        result = json.loads(out.strip().splitlines()[-1])
        rows[f"EnvPool {ENVPOOL_TASK} ({result['version']})"] = {
            (n, t): v for n, t, v in result["rates"]
        }
    else:
        print("(EnvPool skipped: no --envpool-python)", file=sys.stderr)
    print("| env | envs | 1 thread | 2 threads | 2 / 1 |")
    print("|---|---:|---:|---:|---:|")
    for name, best in rows.items():
        for n in ENV_COUNTS:
            one, two = best[(n, 1)], best[(n, 2)]
            print(f"| {name} | {n} | {one:,.0f} | {two:,.0f} | {two / one:.2f} |")


if __name__ == "__main__":
    main()
