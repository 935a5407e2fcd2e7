"""How the C++ vector env scales with threads: env-steps per second of SpillMapVectorEnv with 1
and 2 threads at 8, 64 and 256 envs, and the ratio of the two, in the same run, for the default
task and the Hard level (larger maps, more particles: more work per env-step); beside them the
same figures for EnvPool's MiniGrid-Empty-8x8-v0 (a C++ grid world) when an interpreter with
envpool is given, and the machine's own ceiling: SHA-256 hashing (CPU-bound, GIL released) in
one thread and in two.

Run on a quiet machine (the figures are wall-clock rates):
    python3 -m venv /tmp/envpool && /tmp/envpool/bin/pip install envpool
    python benchmarks/thread_scaling.py --repeats 5 --envpool-python /tmp/envpool/bin/python
Each run resets (seed 0), takes 10 warm-up steps and times enough vector steps for about 60,000
env-steps (20,000 on the Hard level) with random actions; the thread counts take turns run by
run and the best run of each is reported. EnvPool runs in its own interpreter
(``--envpool-python``), so that its dependencies stay out of this environment.
"""

import argparse
import hashlib
import json
import subprocess
import sys
import threading
import time

import numpy as np

ENV_COUNTS = (8, 64, 256)
THREADS = (1, 2)
ENV_STEPS = 60_000
TASKS = {
    "SpillMap-v0": ("kelvane/SpillMap-v0", ENV_STEPS),
    "Hard": ("kelvane/SpillMap-Hard-v1", 20_000),
}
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


def kelvane_rates(env_id, env_steps, repeats):
    import gymnasium as gym
    import kelvane_lab.envs  # noqa: F401  (registers the ids)

    rng = np.random.default_rng(0)
    best = {}
    for num_envs in ENV_COUNTS:
        steps = max(20, env_steps // num_envs)
        envs = {
            t: gym.make_vec(
                env_id, num_envs, vectorization_mode="vector_entry_point", num_threads=t
            )
            for t in THREADS
        }
        for _ in range(repeats):
            for t in THREADS:
                value = rate(envs[t], num_envs, lambda n=num_envs: rng.integers(0, 9, n), steps)
                best[(num_envs, t)] = max(best.get((num_envs, t), 0.0), value)
        for e in envs.values():
            e.close()
    return best


def hashing_rates(repeats):
    """MB/s of SHA-256 over 4 MB buffers in 1 and 2 threads (hashlib releases the GIL): what the
    two cores give a CPU-bound loop that shares nothing."""
    data = bytes(4 << 20)
    rounds = 40

    def work():
        for _ in range(rounds):
            hashlib.sha256(data).digest()

    best = {}
    for _ in range(repeats):
        for t in THREADS:
            threads = [threading.Thread(target=work) for _ in range(t)]
            began = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            value = t * rounds * len(data) / 1e6 / (time.perf_counter() - began)
            best[t] = max(best.get(t, 0.0), value)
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
    rows = {
        f"kelvane {name}": kelvane_rates(env_id, steps, args.repeats)
        for name, (env_id, steps) in TASKS.items()
    }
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
    hashing = hashing_rates(args.repeats)
    print(
        f"| machine: SHA-256 (MB/s) | | {hashing[1]:,.0f} | {hashing[2]:,.0f} "
        f"| {hashing[2] / hashing[1]:.2f} |"
    )


if __name__ == "__main__":
    main()
