"""Cost of a Python call into kelvane on a tiny simulator, against the cheapest pybind11 calls.

    python benchmarks/call_overhead.py [--repeats N]

The floors come from kelvane_call_floor, a tiny extension built from benchmarks/ (it is built
here with CMake into build/call-floor on first use): a method that does nothing, a property
returning an int and a property returning a read-only view of the object's own storage. What a
kelvane call costs above its floor is kelvane's own overhead (locking, the interpreter lock, the
array that keeps its storage alive) plus the simulator's work, which on a 6 x 6 map with one
particle is a few tens of nanoseconds.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import sysconfig
import timeit
from pathlib import Path

import kelvane
import numpy as np

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "call-floor"


def floor_module():
    """Imports kelvane_call_floor, building it first when it is missing."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    built = BUILD / "benchmarks" / f"kelvane_call_floor{suffix}"
    if not built.exists():
        import pybind11

        subprocess.run(
            [
                "cmake",
                "-S",
                str(ROOT),
                "-B",
                str(BUILD),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DKELVANE_BUILD_PYTHON=ON",
                "-DKELVANE_BUILD_TESTS=OFF",
                "-DKELVANE_BUILD_BENCHMARKS=ON",
                f"-DPython_EXECUTABLE={sys.executable}",
                f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        subprocess.run(
            ["cmake", "--build", str(BUILD), "--target", "kelvane_call_floor", "-j2"],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    sys.path.insert(0, str(built.parent))
    import kelvane_call_floor

    return kelvane_call_floor


def ns_per_call(statement, repeats: int, number: int = 20000) -> float:
    return min(timeit.repeat(statement, repeat=repeats, number=number)) / number * 1e9


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=15, help="repeats per figure (best kept)")
    args = parser.parse_args()

    floor = floor_module().Floor()
    sim = kelvane.kelvane(
        np.ones((6, 6), dtype=np.int32), _number_of_sources=1, _source_fuel=0, _random_seed=1
    )
    sim.reset(_seed=1, _source_points_pos=np.array([[3], [3]], dtype=np.int32))

    rows = [
        ("method", "floor.noop()", floor.noop, None),
        ("method", "sim.step()", sim.step, "floor.noop()"),
        ("property", "floor.number", lambda: floor.number, None),
        ("property", "floor.view", lambda: floor.view, None),
        ("property", "sim.density", lambda: sim.density, "floor.view"),
        (
            "property",
            "sim.contamination_position",
            lambda: sim.contamination_position,
            "floor.view",
        ),
        ("property", "sim.wind_speed", lambda: sim.wind_speed, "floor.view"),
    ]
    # Measured in rounds, every call once per round, so that all see the same background load.
    best = {name: float("inf") for _, name, _, _ in rows}
    for _ in range(args.repeats):
        for _, name, call, _ in rows:
            best[name] = min(best[name], ns_per_call(call, 1))
    lam = ns_per_call(lambda: None, args.repeats)
    print(
        f"ns per call, best of {args.repeats}; a Python lambda call alone: {lam:.0f} ns "
        "(included in every figure)"
    )
    print(f"{'kind':<9} {'call':<28} {'ns':>7} {'floor':<14} {'above floor':>11}")
    for kind, name, _, against in rows:
        extra = f"{best[name] - best[against]:>11.0f}" if against else ""
        print(f"{kind:<9} {name:<28} {best[name]:>7.0f} {against or '':<14} {extra}")


if __name__ == "__main__":
    main()
