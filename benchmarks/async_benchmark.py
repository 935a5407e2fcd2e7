"""What asynchronous stepping buys a training loop: env-steps per second of a loop that runs a
policy on the observations and steps the envs with its actions, synchronously
(``SpillMapVectorEnv``: the policy, then all envs) and asynchronously (``SpillMapAsyncEnv``,
``batch_size`` half the envs: the policy on one half while the other half steps), in the same
run.

    python benchmarks/async_benchmark.py --repeats 5

The policy is a stand-in for a network's forward pass: a float32 matrix product of the
flattened observations with a fixed weight matrix (NumPy releases the GIL while it multiplies,
as torch does), sized by ``--hidden`` so that it costs about as much as a step of the envs. Each
configuration runs ``--steps`` env-steps after a warm-up; the best of ``--repeats`` is reported.
Run on a quiet machine.
"""

import os

# One thread for the policy's matrix product, as one inference thread would be.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse
import time

import numpy as np

NUM_ENVS = 64
WARM_UP = 5


def policy(weights):
    def act(observations):
        flat = observations.reshape(len(observations), -1)
        return np.argmax(flat @ weights, axis=1) % 9

    return act


def sync_rate(act, num_threads, steps):
    from kelvane_lab.envs import SpillMapVectorEnv

    envs = SpillMapVectorEnv(NUM_ENVS, num_threads=num_threads)
    observations, _ = envs.reset(seed=0)
    for _ in range(WARM_UP):
        observations, *_ = envs.step(act(observations))
    rounds = max(1, steps // NUM_ENVS)
    began = time.perf_counter()
    for _ in range(rounds):
        observations, *_ = envs.step(act(observations))
    elapsed = time.perf_counter() - began
    envs.close()
    return rounds * NUM_ENVS / elapsed


def async_rate(act, num_threads, steps):
    from kelvane_lab.envs import SpillMapAsyncEnv

    batch = NUM_ENVS // 2
    envs = SpillMapAsyncEnv(NUM_ENVS, batch_size=batch, num_threads=num_threads)
    envs.async_reset(seed=0)
    for _ in range(WARM_UP):
        observations, *_, info = envs.recv()
        envs.send(act(observations), info["env_id"])
    rounds = max(1, steps // batch)
    began = time.perf_counter()
    for _ in range(rounds):
        observations, *_, info = envs.recv()
        envs.send(act(observations), info["env_id"])
    elapsed = time.perf_counter() - began
    envs.close()
    return rounds * batch / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--steps", type=int, default=30_000, help="env-steps a run")
    parser.add_argument("--hidden", type=int, default=256, help="the policy's output width")
    args = parser.parse_args()

    from kelvane_lab.envs import SpillMapEnv

    size = int(np.prod(SpillMapEnv().observation_space.shape))
    weights = np.random.default_rng(0).standard_normal((size, args.hidden)).astype(np.float32)
    act = policy(weights)
    observations = np.zeros((NUM_ENVS, size), np.float32)
    began = time.perf_counter()
    for _ in range(50):
        act(observations)
    policy_us = (time.perf_counter() - began) / 50 / NUM_ENVS * 1e6

    configs = {
        "sync, 2 threads": (sync_rate, 2),
        "async, 1 worker thread": (async_rate, 1),
        "async, 2 worker threads": (async_rate, 2),
    }
    best = dict.fromkeys(configs, 0.0)
    for _ in range(args.repeats):
        for name, (rate, threads) in configs.items():
            best[name] = max(best[name], rate(act, threads, args.steps))
    reference = best["sync, 2 threads"]
    print(f"{NUM_ENVS} envs, policy {policy_us:.1f} µs per observation (hidden {args.hidden})")
    print("| loop | env-steps/s, policy included | against sync |")
    print("|---|---:|---:|")
    for name, value in best.items():
        print(f"| {name} | {value:,.0f} | {value / reference:.2f} |")


if __name__ == "__main__":
    main()
