"""A seeded random mutation fuzzer of the forcing readers, through the real ``kelvane run``.

Each case takes one of the sample files (CMEMS, HYCOM, ROMS-like, ERA5 NetCDF, ERA5 and GFS
GRIB) over a small georeferenced map, mutates it at random (values, attributes, axes, bytes,
truncation, a second file joined, a special file in its place) and runs ``kelvane run`` on it
in a forked copy of this process with a time limit. Whatever the mutation, the outcome must be
exit 0 without noise on stderr (and the sample's drift when the mutation keeps the file's
meaning), or a non-zero exit with exactly one line ``kelvane: error: FILE: ...`` naming a file
given, no traceback and nothing written; never a crash or a hang
(``tests/python/forcing/hostile/support.py`` states the checks).

Usage: python scripts/fuzz_forcing.py [--cases N] [--seed S] [--work DIR] [--no-grib] [-v]
Prints the count of each outcome and every case that broke a rule (with its seed and mutation,
to replay it: the same --seed and --cases give the same cases); exits 1 when one did.
A short seeded run is part of the tests (tests/python/forcing/hostile/test_fuzz_forcing.py).
"""

from __future__ import annotations

import argparse
import collections
import random
import re
import shutil
import sys
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from forcing.hostile import support as s  # noqa: E402

# Values written into a variable: what fills, markers and faults look like.
FLOATS = [np.inf, -np.inf, np.nan, 1e30, -1e30, 1e37, 9999.0, -9999.0, 1e20, 0.0, 60.0, 3.4e38]
INTS = [-32768, 32767, -32767, -30000, 0, 30000, 1]
ATTRS = ["scale_factor", "add_offset", "valid_min", "valid_max", "valid_range", "missing_value",
         "_Unsigned", "units", "standard_name"]  # fmt: skip
ATTR_VALUES: list[object] = [
    "text", "0.5", "", "true", "True", np.inf, np.nan, 0.0, -1.0, 1e30, 1e-30, 2.0,
    np.int16(-32767), np.array([1.0, -1.0]), np.array([-10.0, 10.0]), np.float32(5.0),
]  # fmt: skip


@dataclass
class Case:
    number: int
    sample: str
    mutation: str
    expect: str
    files: list[Path]


def _velocity(nc) -> str:
    return s.velocity_names(nc)[0]


def _values(rng: random.Random) -> Callable:
    def change(nc) -> None:
        name = s.velocity_names(nc)[rng.randrange(2)]
        var = nc[name]
        data = var[:]
        index = tuple(
            slice(a, a + rng.randint(1, max(1, n - a))) if rng.random() < 0.7 else slice(None)
            for n in data.shape
            for a in [rng.randrange(n)]
        )
        pool = INTS if data.dtype.kind == "i" else FLOATS
        data[index] = rng.choice(pool)
        var[:] = data

    return change


def _attribute(rng: random.Random) -> tuple[str, Callable]:
    key, value = rng.choice(ATTRS), rng.choice(ATTR_VALUES)

    def change(nc) -> None:
        names = s.velocity_names(nc)
        for name in names if rng.random() < 0.7 else names[:1]:
            nc[name].setncattr(key, value)

    return f"{key}={value!r}", change


def _axis(rng: random.Random) -> tuple[str, Callable]:
    def change(nc) -> None:
        names = [n for n in nc.variables if nc[n].ndim == 1 and nc[n].dimensions[0] == n]
        name = rng.choice(names)
        var = nc[name]
        data = var[:]
        at = rng.randrange(data.size)
        if rng.random() < 0.3:
            var.missing_value = data.dtype.type(-1)
            data[at] = -1
        else:
            data[at] = rng.choice([np.nan, np.inf, 1e30, -1e30, data[max(at - 1, 0)], -data[at]])
        var[:] = data
        change.name = f"{name}[{at}]={data[at]!r}"  # type: ignore[attr-defined]

    return "axis", change


def _bytes(rng: random.Random, path: Path) -> str:
    data = bytearray(path.read_bytes())
    if rng.random() < 0.35:
        cut = rng.randrange(1, len(data))
        path.write_bytes(bytes(data[:cut]))
        return f"cut at {cut} of {len(data)}"
    header = rng.random() < 0.5
    spots = []
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(min(512, len(data))) if header else rng.randrange(len(data))
        data[at] = rng.randrange(256)
        spots.append(at)
    path.write_bytes(bytes(data))
    return f"{'header' if header else 'body'} bytes at {spots}"


def make_case(number: int, rng: random.Random, bases: dict[str, Path], folder: Path) -> Case:
    """Case ``number``: a mutated copy of a sample in ``folder``."""
    sample = rng.choice(sorted(bases))
    path = s.fresh_copy(bases[sample], folder)
    netcdf = path.suffix == ".nc"
    roll = rng.random()
    if roll < 0.06:
        kind = rng.choice(["fifo", "directory", "/dev/null", "/dev/zero", "empty"])
        path.unlink()
        if kind == "fifo":
            import os

            os.mkfifo(path)
        elif kind == "directory":
            path.mkdir()
        elif kind == "empty":
            path.write_bytes(b"")
        else:
            path.symlink_to(kind)
        return Case(number, sample, f"special file: {kind}", "error", [path])
    if not netcdf or roll < 0.3:
        return Case(number, sample, _bytes(rng, path), "either", [path])
    if roll < 0.5:
        s.edit(path, _values(rng))
        return Case(number, sample, "values", "either", [path])
    if roll < 0.7:
        label, change = _attribute(rng)
        s.edit(path, change)
        return Case(number, sample, f"attribute {label}", "either", [path])
    if roll < 0.85:
        label, change = _axis(rng)
        s.edit(path, change)
        return Case(number, sample, f"axis {getattr(change, 'name', label)}", "either", [path])
    # A second file joined along time: the same one later, on the grid or moved off it.
    other = s.fresh_copy(path, folder, "other.nc")
    # Never a whole number of the samples' grid steps (0.02, 0.05, 0.25 degrees): the points
    # over the box would then be the same.
    offset = rng.choice([0.0, 0.0, 1e-7, 1e-4, 0.01, 0.03])

    def shift(nc) -> None:
        times = "time" if "time" in nc.variables else "valid_time"
        if "ocean_time" in nc.variables:
            times = "ocean_time"
        step = float(nc[times][1] - nc[times][0])
        nc[times][:] = nc[times][:] + step * s.RECORDS * rng.choice([0, 1])
        for lat in ("latitude", "lat", "lat_rho"):
            if lat in nc.variables:
                nc[lat][:] = nc[lat][:] + offset

    s.edit(other, shift)
    return Case(number, sample, f"joined, moved {offset}", "ok" if offset < 1e-5 else "error",
                [path, other])  # fmt: skip


def category(outcome: s.Outcome) -> str:
    """An outcome as a category: "ok", or the error line with paths and numbers taken out."""
    if outcome.code == 0:
        return "ok"
    line = (outcome.stderr.strip().splitlines() or [""])[0]
    line = re.sub(r"\S*/(\S+?):", r"\1:", line)
    line = re.sub(r"(?<![A-Za-z\d])[-+]?\d[\d.e+:T-]*", "N", line)
    return line[:110]


def fuzz(cases: int, seed: int, work: Path, grib: bool = True, verbose: bool = False) -> dict:
    """Runs ``cases`` cases from ``seed``; the counts of each outcome and the broken rules."""
    rng = random.Random(seed)
    work.mkdir(parents=True, exist_ok=True)
    map_path = s.write_map(work)
    bases = s.write_samples(work / "samples", grib=grib)
    import kelvane_lab.scenarios.outputs.plotting as plotting

    # The final-state picture reads no forcing and is most of a short run's time: not drawn.
    draw = plotting.draw_final_state
    plotting.draw_final_state = lambda ds, path: Path(path).write_bytes(b"")
    try:
        return _cases(cases, rng, work, map_path, bases, verbose)
    finally:
        plotting.draw_final_state = draw


def _cases(
    cases: int,
    rng: random.Random,
    work: Path,
    map_path: Path,
    bases: dict[str, Path],
    verbose: bool,
) -> dict:
    counts: collections.Counter[str] = collections.Counter()
    broken: list[str] = []
    # The unchanged samples first, here (so that the forked runs start warm): each must run.
    for sample, path in sorted(bases.items()):
        out = work / f"control-{sample}"
        outcome = s.run_in_process(s.run_args(map_path, [path], s.KINDS[sample], out), out)
        found = s.problems(outcome, [path], s.KINDS[sample], out, "ok")
        if found:
            broken.append(f"the unchanged {sample}: {'; '.join(found)}")
        shutil.rmtree(out, ignore_errors=True)
    for number in range(cases):
        began = time.perf_counter()
        folder = work / f"case{number}"
        case = make_case(number, rng, bases, folder)
        kind = s.KINDS[case.sample]
        out = folder / "out"
        outcome = s.run_forked(s.run_args(map_path, case.files, kind, out), out)
        found = s.problems(outcome, case.files, kind, out, case.expect)
        counts[category(outcome)] += 1
        if found:
            broken.append(f"case {number} ({case.sample}, {case.mutation}): {'; '.join(found)}")
        if verbose:
            took = time.perf_counter() - began
            print(f"{number:5d} {took:5.2f}s {case.sample:10s} {case.mutation[:40]:40s} "
                  f"{category(outcome)[:70]}")  # fmt: skip
        shutil.rmtree(folder, ignore_errors=True)
    return {"counts": counts, "broken": broken}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--work", type=Path, default=None)
    parser.add_argument("--no-grib", action="store_true")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="fuzz-forcing-") as scratch:
        work = args.work or Path(scratch)
        result = fuzz(args.cases, args.seed, work, grib=not args.no_grib, verbose=args.verbose)
    counts = result["counts"]
    print(f"{args.cases} cases from seed {args.seed}:")
    for name, count in counts.most_common():
        print(f"{count:6d}  {name}")
    for line in result["broken"]:
        print(f"BROKEN {line}")
    print(f"{len(result['broken'])} broken, {args.cases - len(result['broken'])} held")
    return 1 if result["broken"] else 0


if __name__ == "__main__":
    sys.exit(main())
