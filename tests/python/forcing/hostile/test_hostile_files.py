"""Hostile forcing files through the real command: each named mutation of a sample file either
keeps the file's meaning (``kelvane run`` exits 0 and drifts the spill by the sample's field) or
is refused in one line (``kelvane: error: FILE: ...``, the fault named), with no traceback and
nothing written in the output folder (``support.problems`` states the checks).

The cases run in this process through typer's CliRunner, except those where a crash or a hang
must be seen (a FIFO, a GRIB file that crashes ecCodes), which run in a forked copy of it with
a time limit (``support.run_forked``). The random mutations of ``scripts/fuzz_forcing.py`` are in
``test_fuzz_forcing.py``.
"""

import os
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("netCDF4")
pytest.importorskip("xarray")

from . import support as s


@pytest.fixture(autouse=True)
def no_picture(monkeypatch):
    """The final-state picture reads no forcing and is most of a short run's time: an empty
    file in its place."""
    import kelvane_lab.scenarios.outputs.plotting as plotting

    monkeypatch.setattr(plotting, "draw_final_state", lambda ds, path: Path(path).write_bytes(b""))


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    folder = tmp_path_factory.mktemp("samples")
    try:
        import cfgrib  # noqa: F401

        grib = True
    except (ImportError, RuntimeError):
        grib = False
    return s.write_map(folder), s.write_samples(folder / "files", grib=grib)


def nc(change):
    """A mutation by netCDF4, in place."""

    def mutate(path, folder):
        s.edit(path, change)
        return [path]

    return mutate


def by_xarray(change):
    def mutate(path, folder):
        s.rewrite(path, change)
        return [path]

    return mutate


def raw(change):
    def mutate(path, folder):
        change(path)
        return [path]

    return mutate


def unchanged(path, folder):
    return [path]


def whole(change):
    """A mutation of all a case gives (``support.Inputs``: its files, grid file and time
    origin), returning what is then given."""
    change.whole = True
    return change


def on(which, mutate):
    """A mutation of one file (as those above) of the case's grid file (``"grid"``) or of its
    forcing file number ``which``."""

    @whole
    def change(inputs, folder):
        path = inputs.grid if which == "grid" else inputs.files[which]
        mutate(path, folder)
        return inputs

    return change


def given(files=None, **settings):
    """The case given only its forcing files numbered ``files``, or other ``grid``/``origin``."""

    @whole
    def change(inputs, folder):
        if files is not None:
            inputs.files = [inputs.files[i] for i in files]
        for key, value in settings.items():
            setattr(inputs, key, value)
        return inputs

    return change


def special_grid(kind):
    @whole
    def change(inputs, folder):
        inputs.grid = special(kind)(inputs.grid, folder)[0]
        return inputs

    return change


def second_file(offset, hours=6):
    """A second file joined along time, its records ``hours`` after the first's (0: at the
    same times, so that its records override all the first's), its latitudes moved by
    ``offset`` degrees."""

    def mutate(path, folder):
        other = s.fresh_copy(path, folder, "other.nc")

        def change(nc):
            nc["time"][:] = nc["time"][:] + hours
            nc["latitude"][:] = nc["latitude"][:] + offset

        s.edit(other, change)
        return [path, other]

    return mutate


def second_projected(metres):
    """A second file joined along time, its records 6 hours after the first's, its projection
    x coordinates moved by ``metres``."""

    def mutate(path, folder):
        other = s.fresh_copy(path, folder, "later.nc")

        def change(nc):
            s.shift_times(6)(nc)
            nc["x"][:] = nc["x"][:] + metres

        s.edit(other, change)
        return [path, other]

    return mutate


def special(kind):
    def mutate(path, folder):
        target = folder / "special.nc"
        if kind == "fifo":
            os.mkfifo(target)
        elif kind == "directory":
            target.mkdir()
        else:
            target.symlink_to(kind)
        return [target]

    return mutate


WATER = (slice(None), 0, slice(4, 6), slice(4, 6))  # (time, depth, lat, lon) of CMEMS
# (name, sample, mutation, expectation, a part of the error line)
CASES = [
    ("unchanged CMEMS", "cmems.nc", unchanged, "ok", None),
    ("unchanged HYCOM", "hycom.nc", unchanged, "ok", None),
    ("unchanged ROMS", "roms.nc", unchanged, "ok", None),
    ("unchanged ERA5", "era5.nc", unchanged, "ok", None),
    ("unchanged ERA5 GRIB", "era5.grib", unchanged, "ok", None),
    ("unchanged GFS GRIB2", "gfs.grib2", unchanged, "ok", None),
    ("unchanged ROMS native", "roms_his.nc", unchanged, "ok", None),
    ("unchanged CROCO", "croco_his.nc", unchanged, "ok", None),
    ("unchanged NEMO", "nemo_grid_U.nc", unchanged, "ok", None),
    ("unchanged NorKyst", "norkyst.nc", unchanged, "ok", None),
    ("unchanged MEPS", "meps.nc", unchanged, "ok", None),
    # Values.
    ("inf in water", "cmems.nc", nc(s.set_values(np.inf, WATER)), "error", "uo has 16 infinite"),
    ("-inf in water", "cmems.nc", nc(s.set_values(-np.inf, WATER, both=True)), "error", "infinite"),
    ("inf in ROMS", "roms.nc", nc(s.set_values(np.inf, (2, 3, 4))), "error", "u has 1 infinite"),
    (
        "1e30 land markers without _FillValue",
        "cmems.nc",
        nc(s.set_values(1e30, WATER)),
        "error",
        "faster than the 50 m/s",
    ),
    (
        "9999 outside valid_min/valid_max",
        "cmems.nc",
        nc(
            lambda n: (
                s.set_attr("valid_min", np.float32(-10))(n),
                s.set_attr("valid_max", np.float32(10))(n),
                s.set_values(9999.0, WATER, both=True)(n),
            )
        ),
        "ok",
        None,
    ),
    (
        "9999 everywhere outside valid_range",
        "cmems.nc",
        nc(
            lambda n: (
                s.set_attr("valid_range", np.float32([-10, 10]))(n),
                s.set_values(9999.0, both=True)(n),
            )
        ),
        "error",
        "all NaN",
    ),
    (
        "packed 30 m/s outside a packed valid_range",
        "hycom.nc",
        nc(
            lambda n: (
                s.set_attr("valid_range", np.int16([-10000, 10000]))(n),
                s.set_values(30000, WATER)(n),
            )
        ),
        "ok",
        None,
    ),
    (
        "one record of fill values",
        "hycom.nc",
        nc(s.set_values(-30000, (3,), both=True)),
        "error",
        "record 3 (2024-07-01T03:00",
    ),
    ("text velocities", "cmems.nc", by_xarray(s.text_velocities), "error", "uo holds <U"),
    # Attributes.
    (
        "scale_factor text",
        "hycom.nc",
        nc(s.set_attr("scale_factor", "0.001")),
        "error",
        "scale_factor '0.001', not a finite number",
    ),
    ("add_offset text", "era5.nc", nc(s.set_attr("add_offset", "1")), "error", "add_offset"),
    (
        "scale_factor inf",
        "hycom.nc",
        nc(s.set_attr("scale_factor", np.inf)),
        "error",
        "scale_factor inf",
    ),
    ("scale_factor 0", "hycom.nc", nc(s.set_attr("scale_factor", 0.0)), "error", "scale_factor 0"),
    (
        "scale_factor 1e30",
        "hycom.nc",
        nc(s.set_attr("scale_factor", 1e30)),
        "error",
        "faster than the 50 m/s",
    ),
    (
        "add_offset 1e30",
        "era5.nc",
        nc(s.set_attr("add_offset", 1e30)),
        "error",
        "faster than the 150 m/s",
    ),
    (
        "valid_range text",
        "cmems.nc",
        nc(s.set_attr("valid_range", "-10 10")),
        "error",
        "valid_range",
    ),
    ("_Unsigned yes", "era5.nc", nc(s.repack_unsigned("yes")), "error", "_Unsigned 'yes'"),
    # Axes.
    (
        "NaT time",
        "cmems.nc",
        nc(s.set_time(2, -1.0, missing=-1.0)),
        "error",
        "records without a time",
    ),
    ("times not increasing", "cmems.nc", nc(s.swap_times), "error", "do not increase strictly"),
    (
        "two member dimensions",
        "cmems.nc",
        by_xarray(s.two_member_dims),
        "error",
        "two forecast member dimensions",
    ),
    (
        "all depth levels NaN",
        "cmems.nc",
        nc(s.set_coordinate("depth", slice(None), np.nan)),
        "error",
        "no level with a depth",
    ),
    ("top depth level NaN", "cmems.nc", nc(s.set_coordinate("depth", 0, np.nan)), "either", None),
    (
        "latitude NaN",
        "cmems.nc",
        nc(s.set_coordinate("latitude", 3, np.nan)),
        "error",
        "latitude latitude has 1 missing",
    ),
    (
        "latitude repeated",
        "cmems.nc",
        nc(s.set_coordinate("latitude", 3, 37.6)),
        "error",
        "repeats a value",
    ),
    ("latitude 1e30", "era5.nc", nc(s.set_coordinate("latitude", 0, 1e30)), "error", "beyond ±90"),
    (
        "second file on another grid",
        "cmems.nc",
        second_file(0.01),
        "error",
        "other.nc: its grid differs",
    ),
    (
        "overriding file on another grid",
        "cmems.nc",
        second_file(0.001, hours=0),
        "error",
        "its grid differs",
    ),
    ("second file on the same grid", "cmems.nc", second_file(0.0), "ok", None),
    # Projected grids.
    (
        "projection coordinates in furlongs",
        "norkyst.nc",
        nc(s.set_variable_attr("X", "units", "furlong")),
        "error",
        "the projection coordinate X has units 'furlong'; m or km expected",
    ),
    (
        "projection coordinates in km",
        "meps.nc",
        nc(s.set_variable_attr("x", "units", "km")),
        "error",
        "does, more than 100 cells: the projection or its coordinates x, y are wrong",
    ),
    (
        # Rotated by its latitude and longitude's grid lines instead.
        "grid mapping crs_wkt garbage",
        "meps.nc",
        nc(
            lambda n: (
                s.set_variable_attr("projection_lambert", "grid_mapping_name", None)(n),
                s.set_variable_attr("projection_lambert", "crs_wkt", "PROJCS[garbage")(n),
            )
        ),
        "ok",
        None,
    ),
    (
        "grid mapping absurd parallel",
        "norkyst.nc",
        nc(s.set_variable_attr("projection_stere", "standard_parallel", 1e30)),
        "error",
        None,
    ),
    # C-grids.
    (
        "curvilinear grid short of the map",
        "roms_his.nc",
        nc(s.set_coordinate("lon_rho", (slice(0, 8),), 2.0)),
        "error",
        "roms_his.nc: the forcing does not cover the map's",
    ),
    (
        "grid angle beyond a full turn",
        "roms_his.nc",
        nc(s.set_coordinate("angle", slice(None), 400.0)),
        "error",
        "the grid angle angle reaches 400 radians",
    ),
    (
        "grid angle NaN",
        "croco_his.nc",
        on("grid", nc(s.set_coordinate("angle", slice(None), np.nan))),
        "error",
        "the grid angle angle is missing or infinite",
    ),
    (
        "mask neither 0 nor 1",
        "croco_his.nc",
        on("grid", nc(s.set_coordinate("mask_u", (slice(0, 3),), np.nan))),
        "error",
        "its mask mask_u holds 99 values other than 0 (land) and 1 (water), such as nan",
    ),
    (
        "faces one column short",
        "roms_his.nc",
        by_xarray(s.shrink("xi_u")),
        "error",
        "not a C-grid around them",
    ),
    (
        "grid file without lat_rho",
        "croco_his.nc",
        on("grid", by_xarray(s.drop("lat_rho"))),
        "error",
        "croco_grd.nc: no lat_rho/lon_rho of the rho points",
    ),
    ("CROCO without its time origin", "croco_his.nc", given(origin=None), "error", "--time-origin"),
    (
        "a time origin on a file with dates",
        "roms_his.nc",
        given(origin=s.ORIGIN),
        "error",
        "--time-origin is for files whose times count from no date",
    ),
    (
        "NEMO grid_U without grid_V",
        "nemo_grid_U.nc",
        given(files=[0]),
        "error",
        "nemo_grid_U.nc: holds uo alone",
    ),
    (
        "NEMO grid_V at other times",
        "nemo_grid_U.nc",
        on(1, nc(s.shift_times(1))),
        "error",
        "holds uo alone",
    ),
    (
        "a grid file that is a directory",
        "croco_his.nc",
        special_grid("directory"),
        "error",
        "special.nc: is a directory",
    ),
    # Bytes.
    *(
        (f"{name} cut at {fraction:.0%}", name, raw(s.truncate(fraction)), "error", None)
        for name in ("cmems.nc", "era5.grib")
        for fraction in (0.05, 0.5, 0.99)
    ),
    (
        "HDF5 body bytes",
        "cmems.nc",
        raw(s.set_bytes([(-4000 + 7 * i, 0x55) for i in range(40)])),
        "either",
        None,
    ),
    ("GRIB section 0 length", "era5.grib", raw(s.set_bytes([(5, 0x77)])), "either", None),
    # Special files.
    ("a directory", "cmems.nc", special("directory"), "error", "is a directory"),
    ("a device", "cmems.nc", special("/dev/null"), "error", "is a device"),
]
# Run in a process of their own: what would hang or crash this one.
APART = [
    ("a FIFO", "cmems.nc", special("fifo"), "error", "is a FIFO"),
    # The grid section's length made huge: ecCodes crashes reading the message.
    (
        "GRIB grid section length",
        "era5.grib",
        raw(s.set_bytes([(60, 22)])),
        "error",
        "not a readable GRIB file",
    ),
    ("a grid file that is a FIFO", "croco_his.nc", special_grid("fifo"), "error", "is a FIFO"),
]
# Run by the command in a fresh process: what a warning printed to the terminal shows (pytest
# takes the warnings of this process and its forks).
ALONE = [
    (
        # Its latitudes left where they were: 1.5 cells off (a warning) and not the
        # first file's grid (the error, alone).
        "second projected file moved off the grid",
        "meps.nc",
        second_projected(6000.0),
        "error",
        "later.nc: its grid differs",
    ),
]


def run_case(base, tmp_path, sample, mutate, expect, message, apart):
    map_path, files = base
    if sample not in files:
        pytest.skip("needs cfgrib (the grib extra)")
    kind = s.KINDS[sample]
    folder = tmp_path / "case"
    inputs = s.sample_inputs(files, sample, folder)
    if getattr(mutate, "whole", False):
        inputs = mutate(inputs, folder)
    else:
        inputs.files = [*mutate(inputs.files[0], folder), *inputs.files[1:]]
    out = tmp_path / "out"
    args = s.run_args(map_path, inputs.files, kind, out, inputs.options())
    run = {"forked": s.run_forked, "alone": s.run_in_subprocess}.get(apart, s.run_in_process)
    outcome = run(args, out)
    found = s.problems(outcome, inputs.named(), kind, out, expect)
    assert not found, found
    if expect == "error" and message is not None:
        assert message in outcome.stderr, outcome.stderr
    return outcome, out


@pytest.mark.parametrize(
    ("sample", "mutate", "expect", "message"),
    [pytest.param(*case[1:], id=case[0]) for case in CASES],
)
def test_a_mutated_file_runs_right_or_is_refused_in_one_line(
    base, tmp_path, sample, mutate, expect, message
):
    run_case(base, tmp_path, sample, mutate, expect, message, apart="")


@pytest.mark.parametrize(
    ("sample", "mutate", "expect", "message"),
    [pytest.param(*case[1:], id=case[0]) for case in APART],
)
def test_what_could_hang_or_crash_is_refused_in_one_line(
    base, tmp_path, sample, mutate, expect, message
):
    run_case(base, tmp_path, sample, mutate, expect, message, apart="forked")


@pytest.mark.parametrize(
    ("sample", "mutate", "expect", "message"),
    [pytest.param(*case[1:], id=case[0]) for case in ALONE],
)
def test_a_refused_file_prints_its_error_alone(base, tmp_path, sample, mutate, expect, message):
    run_case(base, tmp_path, sample, mutate, expect, message, apart="alone")


@pytest.mark.parametrize("spelling", ["true", "True"])
def test_unsigned_winds_are_read_unsigned(base, tmp_path, spelling):
    # The repacked winds are 40 m/s more eastward: 1.2 m/s more drift at a windage of 0.03.
    map_path, files = base
    path = s.fresh_copy(files["era5.nc"], tmp_path / "case")
    s.edit(path, s.repack_unsigned(spelling))
    out = tmp_path / "out"
    outcome = s.run_in_process(s.run_args(map_path, [path], "winds", out), out)
    assert outcome.code == 0, outcome.stderr
    _, cols = s.shift_of(out)
    from kelvane_lab.forcing.grid import cell_sizes

    _, width = cell_sizes(s.GEOREF)
    want = (s.WINDAGE * (s.WIND[0] + 40.0)) * s.SECONDS / width[s.SOURCE[0]]
    assert cols == pytest.approx(want, rel=0.01)


def test_the_cases_name_distinct_mutations():
    names = [case[0] for case in CASES + APART + ALONE]
    assert len(names) == len(set(names))
    assert {Path(case[1]).suffix for case in CASES} >= {".nc", ".grib"}
