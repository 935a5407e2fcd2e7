"""Costs of an oil spill on forcing: the weathering per particle-step beside the drift step's in
the same run, a 48-hour run of 10,000 particles end to end as a user times the command (against
OpenDrift's OpenOil on the same kind of run, from benchmarks/oil_peer), and 1,000,000 particles
on one core.

    python benchmarks/oil_speed.py [--repeats 3] [--million] [--peer-json FILE]

The runs take the sample forcing of the Saronic Gulf map (CMEMS-like currents, ERA5-like
winds), 47 hours in 10-minute steps (the samples hold 48 hourly records), medium crude spilled
at once from one source. Figures are the best of the repeats.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from kelvane_lab.forcing import samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.oil import spill as spill_module

HOURS = 47
STEP_MINUTES = 10


def timed_run(files: dict[str, str], particles: int, threads: int) -> dict[str, float]:
    """Seconds of the whole run, of the spill's work after each step and of the weathering
    kernel inside it, with the weathering on ``threads`` threads."""
    from kelvane_lab.scenarios import run
    from kelvane_lab.scenarios import run as run_module

    spent = {"after_step": 0.0, "weather": 0.0}
    after_step, weather = spill_module.Spill.after_step, spill_module.Spill._weather

    def timed_after_step(self, done):
        began = time.perf_counter()
        after_step(self, done)
        spent["after_step"] += time.perf_counter() - began

    def timed_weather(self, moment, ids):
        began = time.perf_counter()
        weather(self, moment, ids)
        spent["weather"] += time.perf_counter() - began

    module = sys.modules[run_module.__module__]
    saved_threads = module.WEATHERING_THREADS
    spill_module.Spill.after_step = timed_after_step  # type: ignore[method-assign]
    spill_module.Spill._weather = timed_weather  # type: ignore[method-assign]
    module.WEATHERING_THREADS = threads
    try:
        began = time.perf_counter()
        ds = run(
            bundled_map_path("saronic_gulf"),
            **files,
            sources=[(64, 84)],
            start="2024-07-01T00:00",
            duration=f"{HOURS}h",
            step=f"{STEP_MINUTES}min",
            every=6,
            seed=1,
            oil="GENERIC MEDIUM CRUDE",
            amount="500t",
            particles=particles,
        )
        total = time.perf_counter() - began
    finally:
        spill_module.Spill.after_step = after_step  # type: ignore[method-assign]
        spill_module.Spill._weather = weather  # type: ignore[method-assign]
        module.WEATHERING_THREADS = saved_threads
    steps = int(ds.attrs["steps"])
    stepping = steps / float(ds.attrs["steps_per_second"])
    return {
        "run_s": total,
        "drift_s": stepping - spent["after_step"],
        "spill_s": spent["after_step"],
        "weather_s": spent["weather"],
        "particle_steps": steps * particles,
    }


def command_time(files: dict[str, str], particles: int, out: Path) -> float:
    """Seconds of ``kelvane run`` with the oil and its default outputs, as a user times it."""
    command = [
        sys.executable,
        "-m",
        "kelvane_lab.cli",
        "run",
        "saronic_gulf",
        "--currents",
        files["currents"],
        "--winds",
        files["winds"],
        "--start",
        "2024-07-01T00:00",
        "--duration",
        f"{HOURS}h",
        "--source",
        "64,84",
        "--oil",
        "GENERIC MEDIUM CRUDE",
        "--amount",
        "500t",
        "--particles",
        str(particles),
        "--out",
        str(out),
        "--force",
    ]
    began = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True)
    return time.perf_counter() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--million", action="store_true", help="also 1,000,000 particles")
    parser.add_argument("--also", type=int, nargs="*", default=[], help="more particle counts")
    parser.add_argument(
        "--peer-json",
        type=Path,
        default=Path(__file__).parent / "oil_peer" / "results" / "openoil_timing_10000_hourly.json",
    )
    args = parser.parse_args()
    print(f"cores: {os.cpu_count()}, load: {os.getloadavg()[0]:.2f}")
    with tempfile.TemporaryDirectory() as folder:
        paths = {p.name: str(p) for p in samples.write_saronic_samples(folder)}
        files = {"currents": paths["cmems_currents.nc"], "winds": paths["era5_winds.nc"]}
        sizes = [(10_000, 1), (10_000, 8)] + ([(1_000_000, 1)] if args.million else [])
        sizes += [(n, 1) for n in args.also]
        print(
            "| particles | weathering threads | run (s) | drift step (ns/particle-step) | "
            "spill, weathering included (ns) | weathering kernel (ns) |"
        )
        print("|---:|---:|---:|---:|---:|---:|")
        for particles, threads in sizes:
            repeats = 1 if particles >= 1_000_000 else args.repeats
            best = min(
                (timed_run(files, particles, threads) for _ in range(repeats)),
                key=lambda r: r["run_s"],
            )
            n = best["particle_steps"]
            print(
                f"| {particles:,} | {threads} | {best['run_s']:.2f} | "
                f"{1e9 * best['drift_s'] / n:.0f} | {1e9 * best['spill_s'] / n:.0f} | "
                f"{1e9 * best['weather_s'] / n:.0f} |"
            )
        command = min(
            command_time(files, 10_000, Path(folder) / "out") for _ in range(args.repeats)
        )
    print(f"\nkelvane run, 10,000 particles, {HOURS} h, outputs written: {command:.2f} s")
    if args.peer_json.is_file():
        peer = json.loads(args.peer_json.read_text())
        seconds = peer.get("wall_seconds", {}).get("process") or peer.get("process_seconds")
        if seconds:
            print(
                f"OpenOil (saved, {args.peer_json.name}): {seconds:.1f} s; "
                f"ratio {seconds / command:.1f}"
            )


if __name__ == "__main__":
    main()
