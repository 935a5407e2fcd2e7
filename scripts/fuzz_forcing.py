"""A seeded random mutation fuzzer of the forcing readers, through the real ``kelvane run``.

Each case takes one of the samples of every product family over a small georeferenced map
(CMEMS, HYCOM, ROMS-like, ROMS native, CROCO with its grid file and ``--time-origin``, NEMO's
grid_U and grid_V files, NorKyst polar stereographic, MEPS Lambert conformal, ERA5 NetCDF, ERA5
and GFS GRIB), mutates it at random (values, attributes, axes, bytes, truncation, the files
joined to a later copy, a special file in the place of one, a time origin on dated files) and
the family's own parts (a projected grid's grid mapping and projection coordinates; a C-grid's
angle, masks, coordinates, staggered dims, grid file and time origin; NEMO's grid_U without its
grid_V or with other times), and runs ``kelvane run`` on it in a forked copy of this process
with a time limit. Whatever the mutation, the outcome must be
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
import os
import random
import re
import shutil
import sys
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import netCDF4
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
    inputs: s.Inputs

    @property
    def files(self) -> list[Path]:
        return self.inputs.named()


def _velocity(nc) -> str:
    return s.velocity_names(nc)[0]


def _values(rng: random.Random) -> Callable:
    def change(nc) -> None:
        names = s.velocity_names(nc)
        name = names[rng.randrange(len(names))]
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


def _special(rng: random.Random, path: Path) -> str:
    kind = rng.choice(["fifo", "directory", "/dev/null", "/dev/zero", "empty", "missing"])
    path.unlink()
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind != "missing":
        path.symlink_to(kind)
    return f"special file {path.name}: {kind}"


def _joined(rng: random.Random, sample: str, inputs: s.Inputs, folder: Path) -> tuple[str, str]:
    """The sample's forcing files given again, later or at the same times, on the grid or moved
    off it (its latitudes, or a projected grid's x coordinates)."""
    # Never a whole number of the samples' grid steps (0.02, 0.05, 0.25 degrees): the points
    # over the box would then be the same.
    offset = rng.choice([0.0, 0.0, 1e-7, 1e-4, 0.01, 0.03])
    later = rng.choice([0, 1]) * s.RECORDS
    moved = False

    def shift(nc) -> None:
        nonlocal moved
        s.shift_times(later)(nc)
        if sample in s.PROJECTED:
            x = s.PROJECTED[sample][1]
            # 1e5 m a degree: as far as a latitude's offset moves the points.
            nc[x][:] = nc[x][:] + offset * 1e5
            moved = True
        for lat in ("latitude", "lat", "lat_rho", "nav_lat"):
            if lat in nc.variables:
                nc[lat][:] = nc[lat][:] + offset
                moved = True

    others = []
    for path in list(inputs.files):
        other = s.fresh_copy(path, folder, f"later-{path.name}")
        s.edit(other, shift)
        others.append(other)
    inputs.files += others
    expect = "ok" if offset < 1e-5 or not moved else "error"
    return f"joined, {later} h later, moved {offset}", expect


def _projected(rng: random.Random, sample: str, path: Path) -> tuple[str, str]:
    """A mutation of a projected grid's mapping or projection coordinates."""
    mapping, x, y = s.PROJECTED[sample]
    roll = rng.random()
    if roll < 0.35:
        key = rng.choice(MAPPING_KEYS)
        value = rng.choice(MAPPING_VALUES)
        s.edit(path, s.set_variable_attr(mapping, key, value))
        return f"grid mapping {key}={value!r}", "either"
    if roll < 0.45:
        value = rng.choice([None, "", "nothing", "lat", f"{mapping}: {x} {y}", mapping + " extra"])
        name = rng.choice(s.velocity_names_of(path))
        s.edit(path, s.set_variable_attr(name, "grid_mapping", value))
        return f"{name} grid_mapping={value!r}", "either"
    if roll < 0.5:
        s.rewrite(path, s.drop(mapping))
        return f"no {mapping}", "either"
    name = rng.choice([x, y])
    if roll < 0.7:
        value = rng.choice(["km", "kilometre", "degrees", "", "furlong", "m", "100 m", 1.0])
        s.edit(path, s.set_variable_attr(name, "units", value))
        return f"{name} units={value!r}", "either"
    if roll < 0.75:
        value = rng.choice([None, "projection_y_coordinate", "longitude", "text"])
        s.edit(path, s.set_variable_attr(name, "standard_name", value))
        return f"{name} standard_name={value!r}", "either"

    def change(nc) -> None:
        data = nc[name][:]
        at = rng.randrange(data.size)
        data[at] = rng.choice([np.nan, np.inf, 1e30, -1e30, data[max(at - 1, 0)], 0.0])
        if rng.random() < 0.2:
            data = data[::-1].copy()
        nc[name][:] = data
        change.name = f"{name}[{at}]={data[at]!r}"  # type: ignore[attr-defined]

    s.edit(path, change)
    return getattr(change, "name", name), "either"


MAPPING_KEYS = [
    "grid_mapping_name", "standard_parallel", "straight_vertical_longitude_from_pole",
    "longitude_of_central_meridian", "latitude_of_projection_origin", "earth_radius",
    "semi_major_axis", "inverse_flattening", "false_easting", "crs_wkt", "spatial_ref", "proj4",
]  # fmt: skip
MAPPING_VALUES: list[object] = [
    None, "text", "", "PROJCS[garbage", 'GEOGCS["WGS 84",DATUM[', "latitude_longitude",
    "transverse_mercator", np.nan, np.inf, 1e30, -1.0, 0.0, 91.0, -90.0, np.array([1.0, 2.0, 3.0]),
    np.array([60.0, -60.0]), "+proj=longlat +datum=WGS84",
]  # fmt: skip


def _c_grid(
    rng: random.Random, sample: str, inputs: s.Inputs, folder: Path, samples: Path
) -> tuple[str, str]:
    """A mutation of a C-grid sample's grid, staggered dims, grid file, time origin or pairing
    (``samples``: the folder of the unchanged samples)."""
    roll = rng.random()
    if sample == "nemo_grid_U.nc":
        u, v = inputs.files
        if roll < 0.15:
            dropped = rng.choice([u, v])
            inputs.files.remove(dropped)
            return f"without {dropped.name}", "error"
        if roll < 0.3:
            hours = rng.choice([1, 6, 0.5, -1])
            s.edit(v, s.shift_times(hours))
            return f"{v.name} {hours} h later", "error"
        if roll < 0.4:
            inputs.grid = s.fresh_copy(samples / "nemo_grid_T.nc", folder)
            if rng.random() < 0.5:
                return "with grid_T", "ok"
            path = inputs.grid
        else:
            path = rng.choice([u, v])
        names = ["nav_lat", "nav_lon", "time_counter"]
        dims = ["x", "y", "depthu" if path == u else "depthv"]
    else:
        if roll < 0.1 and sample == "croco_his.nc":
            what = rng.choice(["grid", "origin"])
            if what == "grid":
                inputs.grid = None
            else:
                inputs.origin = None
            return f"no {what}", "error"
        if roll < 0.2:
            origin = rng.choice(["2024-06-29T22:00", "2024-06-30T01:00", "2024-06-30T00:30"])
            inputs.origin = origin
            expect = "either" if sample == "croco_his.nc" else "error"
            return f"time origin {origin}", expect
        if roll < 0.25 and sample == "croco_his.nc":
            dated = f"seconds since {s.ORIGIN}"
            for name in ("time", "scrum_time"):
                s.edit(inputs.files[0], s.set_variable_attr(name, "units", dated))
            return "dated times and a time origin", "error"
        if roll < 0.3 and sample == "roms_his.nc":
            inputs.grid = s.fresh_copy(inputs.files[0], folder, "roms_grd.nc")
            if rng.random() < 0.5:
                return "its own grid as --grid", "ok"
        path = inputs.grid if inputs.grid is not None and rng.random() < 0.7 else inputs.files[0]
        names = ["angle", "mask_rho", "mask_u", "mask_v", "lat_rho", "lon_rho", "s_rho"]
        dims = ["xi_rho", "eta_rho", "xi_u", "eta_u", "xi_v", "eta_v", "s_rho"]
    with netCDF4.Dataset(path) as nc:
        names = [n for n in names if n in nc.variables]
        dims = [d for d in dims if d in nc.dimensions]
    roll = rng.random()
    if roll < 0.1 or not names:
        if rng.random() < 0.5:
            return _special(rng, path), "error"
        garbage = rng.choice(["text", "other", "bytes"])
        if garbage == "text":
            path.write_text("not a grid\n")
        elif garbage == "other":
            shutil.copyfile(samples / "cmems.nc", path)
        else:
            return f"{path.name} {_bytes(rng, path)}", "either"
        return f"{path.name} replaced by {garbage}", "either"
    if roll < 0.25 and dims:
        dim, by = rng.choice(dims), rng.choice([1, 1, 2])
        s.rewrite(path, s.shrink(dim, by))
        return f"{path.name} {dim} {by} shorter", "either"
    name = rng.choice(names)
    if roll < 0.35:
        s.rewrite(path, s.drop(name))
        return f"{path.name} without {name}", "either"
    if roll < 0.45:
        s.rewrite(path, s.as_text(name))
        return f"{path.name} {name} as text", "either"
    if roll < 0.6:
        value = rng.choice(["degrees", "radians", "degree", "text", "", None, "m"])
        s.edit(path, s.set_variable_attr(name, "units", value))
        return f"{path.name} {name} units={value!r}", "either"
    value = rng.choice([np.nan, np.inf, -np.inf, 1e30, 0.0, -1.0, 2.0, 400.0])
    where = (
        (slice(None),) if rng.random() < 0.3 else (slice(rng.randrange(3), rng.randrange(3, 9)),)
    )
    s.edit(path, s.set_coordinate(name, where, value))
    # What cannot be right: an angle beyond a full turn (over the part read: all of it), a
    # mask neither 0 nor 1 (read over the whole grid).
    everywhere = where == (slice(None),)
    wrong = (name == "angle" and everywhere and not abs(value) < 7) or (
        name.startswith("mask") and value not in (0.0, 1.0) and name != "mask_psi"
    )
    label = f"{path.name} {name}{'' if where == (slice(None),) else '[part]'}={value!r}"
    return label, "error" if wrong else "either"


def make_case(number: int, rng: random.Random, bases: dict[str, Path], folder: Path) -> Case:
    """Case ``number``: mutated copies of a sample's files in ``folder``."""
    sample = rng.choice(sorted(bases))
    inputs = s.sample_inputs(bases, sample, folder)
    path = inputs.files[0]
    netcdf = path.suffix == ".nc"

    def case(mutation: str, expect: str) -> Case:
        return Case(number, sample, mutation, expect, inputs)

    roll = rng.random()
    if roll < 0.06:
        target = rng.choice(inputs.named())
        return case(_special(rng, target), "error")
    if not netcdf or roll < 0.25:
        return case(_bytes(rng, path), "either")
    if sample in s.PROJECTED and roll < 0.55:
        return case(*_projected(rng, sample, path))
    if sample in s.C_GRIDS and roll < 0.55:
        return case(*_c_grid(rng, sample, inputs, folder, bases[sample].parent))
    if roll < 0.3:
        origin = rng.choice([s.ORIGIN, "2024-07-01T00:00"])
        # A time origin is for currents only (the winds' is refused naming the option).
        if inputs.origin is None and s.KINDS[sample] == "currents":
            inputs.origin = origin
            return case(f"time origin {origin} on a file with dates", "error")
    if roll < 0.5:
        s.edit(path, _values(rng))
        return case("values", "either")
    if roll < 0.7:
        label, change = _attribute(rng)
        s.edit(path, change)
        return case(f"attribute {label}", "either")
    if roll < 0.85:
        label, change = _axis(rng)
        s.edit(path, change)
        return case(f"axis {getattr(change, 'name', label)}", "either")
    return case(*_joined(rng, sample, inputs, folder))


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
    for sample in sorted(bases):
        out = work / f"control-{sample}"
        inputs = s.sample_inputs(bases, sample, work / f"control-{sample}-files")
        args = s.run_args(map_path, inputs.files, s.KINDS[sample], out, inputs.options())
        outcome = s.run_in_process(args, out)
        found = s.problems(outcome, inputs.named(), s.KINDS[sample], out, "ok")
        if found:
            broken.append(f"the unchanged {sample}: {'; '.join(found)}")
        shutil.rmtree(out, ignore_errors=True)
    for number in range(cases):
        began = time.perf_counter()
        folder = work / f"case{number}"
        case = make_case(number, rng, bases, folder)
        kind = s.KINDS[case.sample]
        out = folder / "out"
        args = s.run_args(map_path, case.inputs.files, kind, out, case.inputs.options())
        outcome = s.run_forked(args, out)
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
