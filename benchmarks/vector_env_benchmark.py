"""Env-steps per second of SpillMapVectorEnv (the envs stepped by C++ threads) with 1 and 2
threads against gymnasium's SyncVectorEnv and AsyncVectorEnv over SpillMapEnv, and against
EnvPool's MiniGrid-Empty-8x8-v0 vector env (a C++ grid world), same number of envs and threads.

Run on a quiet machine (the figures are wall-clock rates):
    python benchmarks/vector_env_benchmark.py --num-envs 8 --steps 400 --repeats 10
EnvPool is optional: without the ``envpool`` package its rows are skipped, and the output says
so. Each timed run resets (seed 0), takes 20 warm-up steps, then times ``--steps`` steps (400:
about one episode, the default step limit); the variants take turns run by run.
Configurations: ``default`` (the bundled 64 x 64 map, the default task config) and ``tiny`` (a
32 x 32 all-water map, a 7 x 7 window and a flow of 6.5 particles per step, which holds about 256
particles in flight over the timed steps; the script measures and prints that count).
"""

import argparse
import time

import numpy as np
from gymnasium.vector import AsyncVectorEnv, SyncVectorEnv
from kelvane_lab.envs import SpillMapEnv, SpillMapVectorEnv

CONFIGS = {
    "default": {},
    "tiny": {
        "map": np.ones((32, 32), dtype=np.int32),
        "flow": 6.5,
        "source_fuel": 4000,
        "view_radius": 3,
        "start_distance": 4,
    },
}
ENVPOOL_TASK = "MiniGrid-Empty-8x8-v0"
WARM_UP_STEPS = 20


def timed_run(envs, num_envs, steps, actions, reset_seed=True):
    """Env-steps per second of ``steps`` vector steps after a reset and a warm-up. Every run
    starts with the same reset and warm-up, so that each times the same stretch of the episodes
    (the spill grows during an episode, and so does a step's cost)."""
    envs.reset(seed=0) if reset_seed else envs.reset()
    for k in range(WARM_UP_STEPS):
        envs.step(actions[k])
    start = time.perf_counter()
    for k in range(WARM_UP_STEPS, WARM_UP_STEPS + steps):
        envs.step(actions[k])
    return num_envs * steps / (time.perf_counter() - start)


def best_rates(variants, num_envs, steps, repeats):
    """The best of ``repeats`` timed runs of each variant, name -> (envs, action count, seeded
    reset). The variants take turns run by run, so that a busy spell of the machine falls on all
    of them alike; every env is closed at the end."""
    try:
        best = dict.fromkeys(variants, 0.0)
        for _ in range(repeats):
            for name, (envs, num_actions, reset_seed) in variants.items():
                actions = np.random.default_rng(0).integers(
                    0, num_actions, (WARM_UP_STEPS + steps, num_envs)
                )
                rate = timed_run(envs, num_envs, steps, actions, reset_seed)
                best[name] = max(best[name], rate)
        return best
    finally:
        for envs, _, _ in variants.values():
            envs.close()


def particles_in_flight(make, num_envs, steps):
    """Particles in flight per env at each timed step of the runs that ``best_rates``
    makes: a SyncVectorEnv of ``num_envs`` envs from ``make``, the same seed, warm-up and
    actions. Read from each task's density: a cell holds at most max_contamination_value
    particles, so density * cap is its exact count. Returns the array of samples."""
    envs = SyncVectorEnv([make] * num_envs)
    try:
        tasks = [env.unwrapped.task for env in envs.envs]
        cap = tasks[0].config.max_contamination_value
        actions = np.random.default_rng(0).integers(0, 9, (WARM_UP_STEPS + steps, num_envs))
        envs.reset(seed=0)
        samples = []
        for k in range(WARM_UP_STEPS + steps):
            envs.step(actions[k])
            if k >= WARM_UP_STEPS:
                samples += [
                    int(np.rint(task.density().sum(dtype=np.float64) * cap)) for task in tasks
                ]
        return np.array(samples)
    finally:
        envs.close()


def envpool_variants(num_envs, thread_counts):
    """EnvPool's MiniGrid vector envs by thread count (name -> variant) and envpool's version,
    or None when envpool is not importable."""
    try:
        import envpool
    except ImportError:
        return None
    variants = {}
    for threads in thread_counts:
        env = envpool.make(
            ENVPOOL_TASK, env_type="gymnasium", num_envs=num_envs, num_threads=threads
        )
        variants[f"EnvPool {threads}t"] = (env, env.action_space.n, False)
    return variants, envpool.__version__


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--num-envs", type=int, default=8)
    parser.add_argument("--steps", type=int, default=400)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--configs", nargs="+", choices=sorted(CONFIGS), default=sorted(CONFIGS))
    args = parser.parse_args()
    n, steps, repeats = args.num_envs, args.steps, args.repeats
    print(f"{n} envs, {steps} steps, best of {repeats}; env-steps per second")
    print(f"AsyncVectorEnv: {n} worker processes, shared memory")
    table = {}
    for name in args.configs:
        config = CONFIGS[name]

        def make(config=config):
            return SpillMapEnv(**config)

        counts = particles_in_flight(make, n, steps)
        print(
            f"{name}: particles in flight per env over the {steps} timed steps: mean "
            f"{counts.mean():.0f}, median {np.median(counts):.0f}, "
            f"10-90% {np.percentile(counts, 10):.0f}-{np.percentile(counts, 90):.0f}"
        )
        variants = {
            "Sync": (SyncVectorEnv([make] * n), 9, True),
            "Async": (AsyncVectorEnv([make] * n), 9, True),
        }
        for threads in (1, 2):
            variants[f"vector {threads}t"] = (
                SpillMapVectorEnv(n, num_threads=threads, **config),
                9,
                True,
            )
        table[name] = best_rates(variants, n, steps, repeats)
    envpool = envpool_variants(n, (1, 2))
    envpool_rates = None if envpool is None else best_rates(envpool[0], n, steps, repeats)

    columns = ["Sync", "Async", "vector 1t", "vector 2t"]
    print()
    print(
        f"{'config':8s}" + "".join(f"{c:>12s}" for c in columns) + f"{'2t/1t':>8s}{'2t/Sync':>9s}"
    )
    for name, rates in table.items():
        ratio_threads = rates["vector 2t"] / rates["vector 1t"]
        ratio_sync = rates["vector 2t"] / rates["Sync"]
        print(
            f"{name:8s}"
            + "".join(f"{rates[c]:12.0f}" for c in columns)
            + f"{ratio_threads:8.2f}{ratio_sync:9.2f}"
        )
    if envpool is None:
        print(f"EnvPool {ENVPOOL_TASK}: skipped (envpool is not importable)")
        return
    one, two = envpool_rates["EnvPool 1t"], envpool_rates["EnvPool 2t"]
    print(
        f"EnvPool {envpool[1]} {ENVPOOL_TASK}, same process and run: 1 thread {one:.0f}, "
        f"2 threads {two:.0f} (2t/1t {two / one:.2f})"
    )
    if "tiny" in table:
        for threads in (1, 2):
            ratio = table["tiny"][f"vector {threads}t"] / envpool_rates[f"EnvPool {threads}t"]
            print(f"tiny vector {threads}t / EnvPool {threads}t: {ratio:.2f}")


if __name__ == "__main__":
    main()
