"""Members per second of the reference ensemble with 1 and 2 local workers and with Ray on 2
CPUs, in one run; the variants take turns, best of ``--repeats``.

The reference ensemble: the bundled Saronic Gulf map (220 x 280 cells), 300 steps, the three
sources of the demo (off Piraeus, south of Salamis, off Cape Sounion), dt 1, flow 4 per source
and step and a fuel of 3,000 particles: 3,003 particles are emitted by step 250 and about 2,800 to
3,000 are in flight at the end (the script prints the mean). Each member draws its own seed, wind
and current; kw varies in 0.3..0.7.

Run on a quiet machine (the figures are wall-clock rates):
    python benchmarks/ensemble_benchmark.py --members 16 --repeats 5
Needs the ray extra (``pip install '.[ray]'``); ``--no-ray`` leaves Ray out. Also prints where a
member's time goes when run alone (the simulator's steps against the per-step bookkeeping in
Python), and checks that every variant gives the same arrays.
"""

import argparse
import time

import numpy as np
import xarray as xr
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import Scenario, Variation, ensemble_scenario
from kelvane_lab.scenarios.ensemble import plan_members
from kelvane_lab.scenarios.scenario import ArrivalTracker, load_scenario_map, new_simulator

STEPS = 300
SOURCES = ((64, 84), (72, 72), (100, 118))
BASE = Scenario(dt=1.0, kw=0.5, kc=1.0, gamma=1.0, flow=4.0, fuel=3000, sources=SOURCES)
VARIATION = Variation(kw=(0.3, 0.7))


def timed(grid, members, backend, workers):
    start = time.perf_counter()
    ds = ensemble_scenario(
        grid,
        BASE,
        VARIATION,
        members=members,
        seed=0,
        steps=STEPS,
        backend=backend,
        workers=workers,
    )
    return members / (time.perf_counter() - start), ds


def member_breakdown(grid, repeats):
    """Seconds of one member: stepping, and the per-step arrival bookkeeping."""
    plan = plan_members(grid, BASE, VARIATION, 1, 0)[0]
    best_step = best_track = float("inf")
    for _ in range(repeats):
        sim = new_simulator(grid.codes, plan)
        tracker = ArrivalTracker(grid.shape)
        stepping = tracking = 0.0
        for done in range(1, STEPS + 1):
            start = time.perf_counter()
            sim.step()
            middle = time.perf_counter()
            tracker.mark(sim, done)
            stepping += middle - start
            tracking += time.perf_counter() - middle
        best_step = min(best_step, stepping)
        best_track = min(best_track, tracking)
    return best_step, best_track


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
    results = {}
    for _ in range(args.repeats):
        for name, backend, workers in variants:
            rate, ds = timed(grid, args.members, backend, workers)
            best[name] = max(best[name], rate)
            results[name] = ds
    reference = results[variants[0][0]]
    for ds in results.values():
        xr.testing.assert_equal(reference, ds)

    stepping, tracking = member_breakdown(grid, args.repeats)
    particles = float(np.mean(reference["member_particles"].values))
    print(
        f"reference ensemble: Saronic Gulf 220 x 280, {STEPS} steps, {args.members} members, "
        f"{particles:.0f} particles in flight at the end (mean); best of {args.repeats}"
    )
    for name, _, _ in variants:
        print(f"{name}: {best[name]:.2f} members/s")
    one, two = best["local, 1 worker"], best["local, 2 workers"]
    print(f"2 workers / 1 worker: {two / one:.2f} (goal >= 1.8)")
    if "ray, 2 CPUs" in best:
        overhead = two / best["ray, 2 CPUs"] - 1.0
        print(f"ray overhead over local with 2 CPUs: {overhead:+.1%} (goal <= 15 %)")
    print(
        f"one member alone: {stepping * 1e3:.1f} ms stepping, {tracking * 1e3:.1f} ms arrival "
        f"bookkeeping ({tracking / (stepping + tracking):.1%} of it, GIL held for most of that)"
    )
    print("arrays identical across the variants: yes")


if __name__ == "__main__":
    main()
