"""Members per second of the reference ensemble with 1 and 2 local workers and with Ray on 2
CPUs, in one run; the variants take turns, best of ``--repeats``.

The reference ensemble: the bundled Saronic Gulf map (220 x 280 cells), 300 steps, the three
sources of the demo (off Piraeus, south of Salamis, off Cape Sounion), dt 1, flow 4 per source
and step and a fuel of 3,000 particles: 3,003 particles are emitted by step 250 and about 2,800 to
3,000 are in flight at the end (the script prints the mean). Each member draws its own seed, wind
and current; kw varies in 0.3..0.7.

Run on a quiet machine (the figures are wall-clock rates):
    python benchmarks/ensemble_benchmark.py --members 16 --repeats 5
Needs the ray extra (``pip install '.[ray]'``); ``--no-ray`` leaves Ray out. Also prints the cores
the process kept busy, where a member's CPU time goes when run alone (the simulator's steps, the
arrival bookkeeping, the Python between them that holds the GIL), the scaling of bare steps on 1
and 2 threads in the same run (the machine's own ceiling) and checks that every variant gives the
same arrays.
"""

import argparse
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import xarray as xr
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import Scenario, Variation, ensemble, plan_members
from kelvane_lab.scenarios.drift import OwnFields
from kelvane_lab.scenarios.settings.scenario import load_scenario_map
from kelvane_lab.scenarios.simulator import ArrivalTracker

STEPS = 300
SOURCES = ((64, 84), (72, 72), (100, 118))
BASE = Scenario(dt=1.0, kw=0.5, kc=1.0, gamma=1.0, flow=4.0, fuel=3000, sources=SOURCES)
VARIATION = Variation(kw=(0.3, 0.7))


def timed(grid, members, backend, workers):
    """Members per second, and the cores this process kept busy meanwhile (local backend)."""
    start, cpu = time.perf_counter(), time.process_time()
    ds = ensemble(
        grid,
        BASE,
        VARIATION,
        members=members,
        seed=0,
        steps=STEPS,
        backend=backend,
        workers=workers,
    )
    wall = time.perf_counter() - start
    return members / wall, (time.process_time() - cpu) / wall, ds


def bare_steps(grid, threads, members):
    """Members per second with nothing but the simulator's steps on ``threads`` threads (no
    bookkeeping, no reduction): the scaling the machine itself allows right now."""
    plans = plan_members(grid, BASE, VARIATION, members, 0)

    def member(plan):
        sim = OwnFields(STEPS).simulator(grid.codes, plan)
        for _ in range(STEPS):
            sim.step()

    start = time.perf_counter()
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(member, plans))
    return members / (time.perf_counter() - start)


def member_breakdown(grid, repeats):
    """CPU seconds of one member on this thread: in the simulator's step, in the arrival
    bookkeeping (both native calls that release the GIL) and in the Python between them, which
    holds the GIL and so bounds how well members on threads scale."""
    plan = plan_members(grid, BASE, VARIATION, 1, 0)[0]
    best = (float("inf"),) * 3
    clock = time.thread_time
    for _ in range(repeats):
        begin = clock()
        sim = OwnFields(STEPS).simulator(grid.codes, plan)
        tracker = ArrivalTracker(grid.shape)
        stepping = tracking = 0.0
        for done in range(1, STEPS + 1):
            start = clock()
            sim.step()
            middle = clock()
            tracker.mark(sim, done)
            end = clock()
            stepping += middle - start
            tracking += end - middle
        tracker.reached()
        total = clock() - begin
        if total < sum(best):
            best = (stepping, tracking, total - stepping - tracking)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--members", type=int, default=16)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--no-ray", action="store_true", help="leave the Ray variant out")
    args = parser.parse_args()

    grid = load_scenario_map(bundled_map_path("saronic_gulf"))
    variants = [("local, 1 worker", "local", 1), ("local, 2 workers", "local", 2)]
    if not args.no_ray:
        import ray

        ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
        variants.append(("ray, 2 CPUs", "ray", 2))
        timed(grid, 4, "ray", 2)  # the Ray workers start and import kelvane once

    best = dict.fromkeys([name for name, _, _ in variants], 0.0)
    cores = dict.fromkeys(best, 0.0)
    bare = {1: 0.0, 2: 0.0}
    results = {}
    for _ in range(args.repeats):
        for threads in bare:
            bare[threads] = max(bare[threads], bare_steps(grid, threads, args.members))
        for name, backend, workers in variants:
            rate, busy, ds = timed(grid, args.members, backend, workers)
            if rate > best[name]:
                best[name], cores[name] = rate, busy
            results[name] = ds
    reference = results[variants[0][0]]
    for ds in results.values():
        xr.testing.assert_equal(reference, ds)

    stepping, tracking, glue = member_breakdown(grid, args.repeats)
    particles = float(np.mean(reference["member_particles"].values))
    print(
        f"reference ensemble: Saronic Gulf 220 x 280, {STEPS} steps, {args.members} members, "
        f"{particles:.0f} particles in flight at the end (mean); best of {args.repeats}"
    )
    for name, backend, _ in variants:
        busy = f" ({cores[name]:.2f} cores busy)" if backend == "local" else ""
        print(f"{name}: {best[name]:.2f} members/s{busy}")
    one, two = best["local, 1 worker"], best["local, 2 workers"]
    print(f"2 workers / 1 worker: {two / one:.2f} (goal >= 1.8)")
    print(
        f"bare steps on 2 threads / 1 thread: {bare[2] / bare[1]:.2f} (the machine's own "
        "scaling in this run; below 2 when other work shares the cores)"
    )
    if "ray, 2 CPUs" in best:
        overhead = two / best["ray, 2 CPUs"] - 1.0
        print(f"ray overhead over local with 2 CPUs: {overhead:+.1%} (goal <= 15 %)")
    total = stepping + tracking + glue
    print(
        f"one member alone (CPU time): {stepping * 1e3:.1f} ms in step, {tracking * 1e3:.1f} ms "
        f"in the arrival bookkeeping, {glue * 1e3:.1f} ms of Python between them "
        f"({glue / total:.1%}, the only part holding the GIL)"
    )
    print("arrays identical across the variants: yes")


if __name__ == "__main__":
    main()
