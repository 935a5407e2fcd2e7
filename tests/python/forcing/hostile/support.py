"""What the hostile-file tests and ``scripts/fuzz_forcing.py`` share: a small georeferenced map,
the sample files they mutate, the mutations, and the run of the real command with the checks
every outcome must pass.

A case is a forcing file (or several, with a grid file and a time origin: ``Inputs``) given to
``kelvane run`` on the small map. Its outcome
must be either exit 0 with the drift the sample's uniform field gives (for mutations that keep
the file's meaning), or a non-zero exit with exactly one line of output, starting
``kelvane: error:`` and naming a file given, no traceback, and nothing in the output folder.
"""

from __future__ import annotations

import dataclasses
import math
import os
import shutil
import subprocess
import sys
from collections.abc import Callable, Sequence
from pathlib import Path

import netCDF4
import numpy as np
import xarray as xr
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.maps.georef import Georef, write_georef

# The map: 16 x 20 water cells of 0.02 degrees, its north-west corner at 38 N, 23 E.
GEOREF = Georef(north=38.0, west=23.0, lat_step=0.02, lon_step=0.02, rows=16, cols=20)
# The samples' box, beyond the map's on every side.
BOX = (37.5, 38.2, 22.8, 23.7)
START = "2024-07-01T00:00"
RECORDS = 6
SOURCE = (8, 6)
RUN = ["--start", START, "--duration", "3h", "--step", "30min", "--diffusivity", "0"]
# The uniform fields the samples hold, m/s; the winds move the spill by WINDAGE of theirs.
CURRENT = (0.2, -0.1)
WIND = (6.0, 3.0)
WINDAGE = 0.03
SECONDS = 3 * 3600

KINDS = {
    "cmems.nc": "currents",
    "hycom.nc": "currents",
    "roms.nc": "currents",
    "era5.nc": "winds",
    "era5.grib": "winds",
    "gfs.grib2": "winds",
    "roms_his.nc": "currents",
    "croco_his.nc": "currents",
    "nemo_grid_U.nc": "currents",
    "norkyst.nc": "currents",
    "meps.nc": "winds",
}
# The date CROCO's seconds count from: a day before the samples' first record.
ORIGIN = "2024-06-30T00:00"
# What is given beside a sample: more forcing files (NEMO's grid_V beside its grid_U), the grid
# file (``--grid``) and the time origin (``--time-origin``).
COMPANIONS: dict[str, tuple[tuple[str, ...], str | None, str | None]] = {
    "croco_his.nc": ((), "croco_grd.nc", ORIGIN),
    "nemo_grid_U.nc": (("nemo_grid_V.nc",), None, None),
}
# The samples on a C-grid (their grid variables mutated) and on a projected grid (their grid
# mapping variable and projection coordinates).
C_GRIDS = ("roms_his.nc", "croco_his.nc", "nemo_grid_U.nc")
PROJECTED = {
    "norkyst.nc": ("projection_stere", "X", "Y"),
    "meps.nc": ("projection_lambert", "x", "y"),
}


def write_map(folder: Path) -> Path:
    path = folder / "small.csv"
    path.write_text("".join(",".join(["1"] * GEOREF.cols) + "\n" for _ in range(GEOREF.rows)))
    write_georef(path, GEOREF)
    return path


def write_samples(folder: Path, grib: bool = True) -> dict[str, Path]:
    """The sample files the mutations start from, by name."""
    folder.mkdir(parents=True, exist_ok=True)
    current, wind = samples.uniform(*CURRENT), samples.uniform(*WIND)
    made = {
        "cmems.nc": samples.write_cmems_currents(
            folder / "cmems.nc", BOX, START, RECORDS, current, step=0.05
        ),
        "hycom.nc": samples.write_hycom_currents(
            folder / "hycom.nc", BOX, START, RECORDS, current, step=0.05
        ),
        "roms.nc": samples.write_rotated_currents(
            folder / "roms.nc", (37.84, 23.2), 30.0, START, RECORDS, current, points=31, step=0.02
        ),
        "era5.nc": samples.write_era5_winds(folder / "era5.nc", BOX, START, RECORDS, wind),
    }
    made["roms_his.nc"] = samples.write_roms_history(
        folder / "roms_his.nc", (37.84, 23.2), 30.0, START, RECORDS, current, shape=(32, 34),
        levels=2,
    )  # fmt: skip
    made["croco_his.nc"], _ = samples.write_croco_history(
        folder / "croco_his.nc", folder / "croco_grd.nc", (37.84, 23.2), -20.0, ORIGIN, START,
        RECORDS, current, shape=(32, 34), levels=2,
    )  # fmt: skip
    made["nemo_grid_U.nc"], _, _ = samples.write_nemo_currents(
        folder / "nemo", BOX, START, RECORDS, current, step=0.05
    )
    made["norkyst.nc"] = samples.write_polar_stereographic_currents(
        folder / "norkyst.nc", BOX, START, RECORDS, current, spacing=4000.0, depths=(0.0, 10.0)
    )
    made["meps.nc"] = samples.write_lambert_winds(
        folder / "meps.nc", BOX, START, RECORDS, wind, spacing=4000.0,
        projection={**samples.LAMBERT_PROJECTION, "longitude_of_central_meridian": -30.0},
    )  # fmt: skip
    if grib:
        made["era5.grib"] = samples.write_era5_grib_winds(
            folder / "era5.grib", BOX, START, RECORDS, wind
        )
        made["gfs.grib2"] = samples.write_gfs_grib_winds(
            folder / "gfs.grib2", BOX, START, list(range(RECORDS)), wind
        )
    return made


def expected_shift(kind: str) -> tuple[float, float]:
    """Rows and columns the sample's field moves the source's particle in the run."""
    east, north = CURRENT if kind == "currents" else (WINDAGE * WIND[0], WINDAGE * WIND[1])
    height, width = cell_sizes(GEOREF)
    return -north * SECONDS / height, east * SECONDS / width[SOURCE[0]]


# --- Mutations: each changes a copy of a sample in place (``path``), or writes more files.


def edit(path: Path, change: Callable[[netCDF4.Dataset], None]) -> None:
    """Changes a NetCDF file in place with netCDF4, nothing unpacked or masked."""
    with netCDF4.Dataset(path, "a") as nc:
        nc.set_auto_maskandscale(False)
        change(nc)


def rewrite(path: Path, change: Callable[[xr.Dataset], xr.Dataset | None]) -> None:
    """Rewrites a NetCDF file through xarray (its values decoded, then encoded again)."""
    with xr.open_dataset(path) as ds:
        ds = ds.load()
    ds.encoding.pop("unlimited_dims", None)
    ds = change(ds) or ds
    path.unlink()
    ds.to_netcdf(path)


VELOCITY_NAMES = (
    ("uo", "vo"), ("water_u", "water_v"), ("u10", "v10"), ("x_wind_10m", "y_wind_10m"), ("u", "v"),
)  # fmt: skip


def velocity_names(nc: netCDF4.Dataset) -> tuple[str, ...]:
    """The velocities of a sample's file: a pair, or the one component of NEMO's grid_U or
    grid_V file."""
    for pair in VELOCITY_NAMES:
        present = tuple(name for name in pair if name in nc.variables)
        if present:
            return present
    raise AssertionError(f"no velocities in {nc.filepath()}")


def velocity_names_of(path: Path) -> tuple[str, ...]:
    with netCDF4.Dataset(path) as nc:
        return velocity_names(nc)


def set_values(value: float, where: tuple = (slice(None),), both: bool = False):
    """Stores ``value`` (in the variable's stored type) at ``where`` of the eastward velocity
    (and the northward one with ``both``)."""

    def change(nc: netCDF4.Dataset) -> None:
        names = velocity_names(nc)
        for name in names if both else names[:1]:
            var = nc[name]
            data = var[:]
            data[where] = value
            var[:] = data

    return change


def set_attr(key: str, value: object, both: bool = True):
    def change(nc: netCDF4.Dataset) -> None:
        names = velocity_names(nc)
        for name in names if both else names[:1]:
            nc[name].setncattr(key, value)

    return change


def repack_unsigned(spelling: str):
    """ERA5's winds packed anew as unsigned 16-bit integers (offset 0, 1 mm/s steps) in the
    int16 variables, marked ``_Unsigned`` as ``spelling``: values above 32.767 m/s read as
    negative unless the attribute is honoured."""

    def change(nc: netCDF4.Dataset) -> None:
        for name in velocity_names(nc):
            var = nc[name]
            raw = var[:].astype(np.int64)
            values = raw * float(var.scale_factor) + float(var.add_offset)
            # 40 m/s more eastward: the winds' values pass 32.767 m/s.
            stored = np.round((values + (40.0 if name == "u10" else 0.0)) / 0.001)
            stored[raw == -32767] = 65535
            var[:] = stored.astype(np.uint16).view(np.int16)
            var.scale_factor, var.add_offset = 0.001, 0.0
            var.setncattr("_Unsigned", spelling)

    return change


def set_time(index: int, value: float, missing: float | None = None):
    def change(nc: netCDF4.Dataset) -> None:
        var = nc["time"] if "time" in nc.variables else nc["valid_time"]
        if missing is not None:
            var.missing_value = missing
        data = var[:]
        data[index] = value
        var[:] = data

    return change


def swap_times(nc: netCDF4.Dataset) -> None:
    var = nc["time"]
    data = var[:]
    data[[1, 2]] = data[[2, 1]]
    var[:] = data


def set_coordinate(name: str, index: object, value: float):
    def change(nc: netCDF4.Dataset) -> None:
        data = nc[name][:]
        data[index] = value
        nc[name][:] = data

    return change


def text_velocities(ds: xr.Dataset) -> None:
    ds["uo"] = ds["uo"].astype(str)


def as_text(name: str):
    """Variable ``name`` rewritten as text."""

    def change(ds: xr.Dataset) -> None:
        ds[name] = ds[name].astype(str)

    return change


def set_variable_attr(name: str, key: str, value: object):
    """Attribute ``key`` of variable ``name`` set to ``value`` (deleted for None)."""

    def change(nc: netCDF4.Dataset) -> None:
        if value is None:
            if key in nc[name].ncattrs():
                nc[name].delncattr(key)
        else:
            nc[name].setncattr(key, value)

    return change


def drop(*names: str):
    """Variables ``names`` left out (through xarray)."""

    def change(ds: xr.Dataset) -> xr.Dataset:
        return ds.drop_vars([n for n in names if n in ds.variables])

    return change


def shrink(dim: str, by: int = 1):
    """The last ``by`` indices of ``dim`` left out of every variable along it (through xarray)."""

    def change(ds: xr.Dataset) -> xr.Dataset:
        ds = ds.isel({dim: slice(0, ds.sizes[dim] - by)})
        for var in ds.variables.values():
            # The chunks of the longer dim cannot be written on the shorter one.
            for key in ("chunksizes", "contiguous", "original_shape"):
                var.encoding.pop(key, None)
        return ds

    return change


def shift_times(hours: float):
    """Every time variable of a file (and NEMO's time bounds) ``hours`` later, in its units."""

    def change(nc: netCDF4.Dataset) -> None:
        for name in TIME_NAMES:
            if name in nc.variables:
                var = nc[name]
                per_hour = 1.0 if "hour" in str(getattr(var, "units", "")) else 3600.0
                var[:] = var[:] + hours * per_hour

    return change


TIME_NAMES = (
    "time", "valid_time", "ocean_time", "scrum_time", "time_counter", "time_centered",
    "time_counter_bounds",
)  # fmt: skip


def two_member_dims(ds: xr.Dataset) -> xr.Dataset:
    ds = ds.expand_dims(number=2, realization=2)
    ds["number"].attrs.update(standard_name="realization")
    return ds.transpose("number", "realization", "time", ...)


def truncate(fraction: float):
    def change(path: Path) -> None:
        data = path.read_bytes()
        path.write_bytes(data[: max(1, int(len(data) * fraction))])

    return change


def set_bytes(patches: Sequence[tuple[int, int]]):
    def change(path: Path) -> None:
        data = bytearray(path.read_bytes())
        for at, value in patches:
            data[at % len(data)] = value
        path.write_bytes(bytes(data))

    return change


# --- Running a case.


@dataclasses.dataclass
class Outcome:
    code: int | None  # None: the case did not end within its time
    stdout: str
    stderr: str
    written: list[str]


@dataclasses.dataclass
class Inputs:
    """What a case gives the command: its forcing files, the grid file and the time origin."""

    files: list[Path]
    grid: Path | None = None
    origin: str | None = None

    def named(self) -> list[Path]:
        """The files given, one of which an error line must name."""
        return [*self.files, *([self.grid] if self.grid is not None else [])]

    def options(self) -> list[str]:
        grid = ["--grid", str(self.grid)] if self.grid is not None else []
        return [*grid, *(["--time-origin", self.origin] if self.origin else [])]


def sample_inputs(bases: dict[str, Path], sample: str, folder: Path) -> Inputs:
    """Fresh copies in ``folder`` of a sample's file and of what is given beside it."""
    more, grid, origin = COMPANIONS.get(sample, ((), None, None))
    source = bases[sample].parent
    files = [fresh_copy(source / name, folder) for name in (sample, *more)]
    grid_path = fresh_copy(source / grid, folder) if grid is not None else None
    return Inputs(files, grid_path, origin)


def run_args(
    map_path: Path, files: Sequence[Path], kind: str, out: Path, options: Sequence[str] = ()
) -> list[str]:
    option = "--currents" if kind == "currents" else "--winds"
    forcing = [a for f in files for a in (option, str(f))]
    extra = ["--windage", str(WINDAGE)] if kind == "winds" else []
    return [
        "run", str(map_path), "--source", f"{SOURCE[0]},{SOURCE[1]}", *forcing, *options, *RUN,
        *extra, "--release-rate", "0", "--animation", "none", "--out", str(out),
    ]  # fmt: skip


def written(out: Path) -> list[str]:
    return sorted(str(p.relative_to(out)) for p in out.rglob("*")) if out.exists() else []


def run_in_process(args: list[str], out: Path) -> Outcome:
    from kelvane_lab.cli.app import app
    from typer.testing import CliRunner

    result = CliRunner().invoke(app, args)
    if result.exception is not None and not isinstance(result.exception, SystemExit):
        import traceback

        stderr = result.stderr + "".join(traceback.format_exception(result.exception))
        return Outcome(1, result.stdout, "Traceback (in process)\n" + stderr, written(out))
    return Outcome(result.exit_code, result.stdout, result.stderr, written(out))


def run_in_subprocess(args: list[str], out: Path, timeout: float = 120.0) -> Outcome:
    """The command in a process of its own, so that a crash or a hang is seen."""
    env = {**os.environ, "COLUMNS": "200", "TERM": "dumb"}
    try:
        done = subprocess.run(
            [sys.executable, "-m", "kelvane_lab.cli", *args],
            capture_output=True,
            text=True,
            timeout=timeout,
            stdin=subprocess.DEVNULL,
            env=env,
        )
    except subprocess.TimeoutExpired as expired:
        return Outcome(None, str(expired.stdout or ""), str(expired.stderr or ""), written(out))
    return Outcome(done.returncode, done.stdout, done.stderr, written(out))


def warm() -> None:
    """Imports here what a run imports when it starts, so that each forked run has them."""
    import importlib

    for name in (
        "kelvane_lab.cli.app",
        "kelvane_lab.scenarios",
        "kelvane_lab.scenarios.outputs.plotting",
        "kelvane_lab.forcing.readers",
        "matplotlib.pyplot",
        "cfgrib",
        "scipy.spatial",
    ):
        try:
            importlib.import_module(name)
        except ImportError:
            pass


def run_forked(args: list[str], out: Path, timeout: float = 120.0) -> Outcome:
    """The command run in a forked copy of this process (no start-up to pay), so that a crash
    (a signal) or a hang (past ``timeout`` seconds, then killed) is seen."""
    import gc
    import pickle
    import signal
    import time

    warm()
    receive, send = os.pipe()
    # The child starts with the garbage collector off: collected there, the garbage it inherits
    # (a vector env's, from an earlier test) would wait for threads that a fork does not have.
    collecting = gc.isenabled()
    gc.disable()
    pid = os.fork()
    if pid != 0 and collecting:
        gc.enable()
    if pid == 0:  # the child: run, send the outcome, leave without cleaning up
        code = 1
        try:
            os.close(receive)
            outcome = run_in_process(args, out)
            with os.fdopen(send, "wb") as pipe:
                pickle.dump(dataclasses.astuple(outcome), pipe)
            code = 0
        finally:
            os._exit(code)
    os.close(send)
    chunks: list[bytes] = []
    deadline = time.monotonic() + timeout
    import select

    status = None
    with os.fdopen(receive, "rb") as pipe:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return Outcome(None, "", "", written(out))
            ready, _, _ = select.select([pipe], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(pipe.fileno(), 1 << 16)
                if not chunk:
                    break
                chunks.append(chunk)
        _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return Outcome(-os.WTERMSIG(status), "", "", written(out))
    if not chunks:
        return Outcome(1, "", "Traceback: the forked run sent no outcome", written(out))
    return Outcome(*pickle.loads(b"".join(chunks)))


def shift_of(out: Path) -> tuple[float, float]:
    with xr.open_dataset(out / "run.nc") as ds:
        rows = ds["particle_row"].isel(step=[0, -1]).values[:, 0]
        cols = ds["particle_col"].isel(step=[0, -1]).values[:, 0]
    return float(rows[1] - rows[0]), float(cols[1] - cols[0])


def problems(
    outcome: Outcome, files: Sequence[Path], kind: str, out: Path, expect: str
) -> list[str]:
    """What is wrong with a case's outcome (nothing: it passes). ``expect``: ``"ok"`` (exit 0
    and the sample's drift), ``"error"`` (one line naming a file) or ``"either"``."""
    found = []
    if outcome.code is None:
        return ["did not end in time (a hang)"]
    text = outcome.stdout + outcome.stderr
    if "Traceback" in text:
        found.append("a traceback")
    if outcome.code < 0:
        found.append(f"killed by signal {-outcome.code}")
    if outcome.code == 0:
        if expect == "error":
            found.append("exit 0 where an error was expected")
        if expect == "ok":
            if outcome.stderr.strip() and not outcome.stderr.strip().startswith("steps"):
                found.append(f"stderr on a run that worked: {outcome.stderr.strip()[:200]!r}")
            rows, cols = shift_of(out)
            want_rows, want_cols = expected_shift(kind)
            speed = math.hypot(want_rows, want_cols)
            if abs(rows - want_rows) > 0.01 * speed or abs(cols - want_cols) > 0.01 * speed:
                found.append(
                    f"drift {rows:.3f}, {cols:.3f} cells, not {want_rows:.3f}, {want_cols:.3f}"
                )
    elif outcome.code > 0:
        if expect == "ok":
            found.append(f"exit {outcome.code} where the run should work")
        lines = text.strip().splitlines()
        if len(lines) != 1:
            found.append(f"{len(lines)} lines of output, not 1: {text.strip()[:400]!r}")
        first = lines[0] if lines else ""
        if not first.startswith("kelvane: error: "):
            found.append(f"not a kelvane error line: {first[:200]!r}")
        if not any(f.name in first for f in files):
            found.append(f"the line names no file given: {first[:200]!r}")
        if outcome.written:
            found.append(f"wrote {outcome.written}")
    return found


def fresh_copy(source: Path, folder: Path, name: str | None = None) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / (name or source.name)
    shutil.copyfile(source, target)
    return target
