"""A read that would not fit in memory is refused before a value is read, by a line naming the
file and its grid's resolution (the points it puts in the box) and what to do; a read that runs
out of memory all the same is refused by the same line, not by an out-of-memory error naming
the run's steps, snapshots or particles.

The files have the real layout of a global product on a fine grid, 1,000,000 x 1,000,000
points, their velocities created but never written (NetCDF-4 allocates no chunk of them): a few
megabytes on disk, their coordinates alone."""

import netCDF4
import numpy as np
import pytest

pytest.importorskip("xarray")

from kelvane_lab.cli.app import app
from kelvane_lab.forcing import ForcingError, open_forcing, samples
from kelvane_lab.forcing.readers import joining, memory, reading
from kelvane_lab.forcing.samples import time_values
from kelvane_lab.scenarios.settings import limits
from typer.testing import CliRunner

START = "2026-03-01T00:00"
GiB = 2**30


def global_file(path, points, records=5, kind="currents"):
    """A CMEMS-like (currents) or ERA5-like (winds) file of ``points`` x ``points`` grid points
    over the globe and ``records`` hourly records from START along an unlimited time axis,
    its velocities unwritten."""
    names = ("uo", "vo") if kind == "currents" else ("u10", "v10")
    standard = (
        ("eastward_sea_water_velocity", "northward_sea_water_velocity")
        if kind == "currents"
        else ("eastward_wind", "northward_wind")
    )
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.createDimension("time", None)
        nc.createDimension("latitude", points)
        nc.createDimension("longitude", points)
        time = nc.createVariable("time", "f8", ("time",))
        time.setncatts({"units": "hours since 1950-01-01", "standard_name": "time", "axis": "T"})
        time[:] = time_values(START, records, "hours since 1950-01-01")
        for name, low, high, units, standard_name in (
            ("latitude", -90.0, 90.0, "degrees_north", "latitude"),
            ("longitude", -180.0, 180.0, "degrees_east", "longitude"),
        ):
            axis = nc.createVariable(name, "f8", (name,))
            axis.setncatts({"units": units, "standard_name": standard_name})
            axis[:] = np.linspace(low, high, points, endpoint=name == "latitude")
        for name, standard_name in zip(names, standard, strict=True):
            var = nc.createVariable(
                name,
                "f4",
                ("time", "latitude", "longitude"),
                fill_value=np.float32(np.nan),
                chunksizes=(1, 1000, 1000),
            )
            var.setncatts({"units": "m s-1", "standard_name": standard_name})
    return path


@pytest.fixture
def never_read(monkeypatch):
    """Fails a test whose reader reads a velocity."""

    def refuse(*args, **kwargs):
        raise AssertionError("a velocity was read")

    monkeypatch.setattr(reading, "read_block", refuse)


@pytest.fixture
def machine(monkeypatch):
    """Sets the machine's memory to the bytes given."""

    def set_memory(bytes_):
        monkeypatch.setattr(limits, "physical_memory", lambda: bytes_)

    return set_memory


@pytest.mark.parametrize(
    ("points", "kind", "box", "memory", "said", "machine_said"),
    [
        # The Saronic Gulf's box on a global grid of about 20 m: some 8.3e7 points.
        (
            1_000_000,
            "currents",
            samples.saronic_box(),
            8 * GiB,
            "its 1,000,000 x 1,000,000 grid (latitude x longitude) puts 8.33e+07 points in "
            "the box, about 1.3 GB a record as float64",
            "more than the 4.3 GB a forcing read may take (50% of this machine's 8.6 GB)",
        ),
        (
            1_000_000,
            "winds",
            (30.0, 46.0, -6.0, 36.0),
            24 * GiB,
            "its 1,000,000 x 1,000,000 grid (latitude x longitude) puts 1.04e+10 points in "
            "the box, about 165.9 GB a record as float64",
            "more than the 12.9 GB a forcing read may take (50% of this machine's 25.8 GB)",
        ),
        # A coarser grid over a small machine.
        (
            40_000,
            "currents",
            (0.0, 60.0, 0.0, 120.0),
            GiB // 4,
            "its 40,000 x 40,000 grid (latitude x longitude) puts 1.78e+08 points in the box",
            "more than the 134.2 MB a forcing read may take (50% of this machine's 268.4 MB)",
        ),
    ],
)
def test_a_read_beyond_the_memory_is_refused_before_it_starts(
    tmp_path, never_read, machine, points, kind, box, memory, said, machine_said
):
    machine(memory)
    path = global_file(tmp_path / "global.nc", points, kind=kind)
    with pytest.raises(ForcingError) as refused:
        open_forcing(path, kind, box=box, start=START, end="2026-03-01T03:00")
    message = str(refused.value)
    assert message.startswith(f"{path}: {said}")
    assert machine_said in message
    assert "take a coarser product, or subset the file to the box first" in message
    assert "cdo sellonlatbox," in message
    assert "ncks -d latitude," in message


def test_the_same_box_on_a_coarse_grid_is_read(tmp_path, machine):
    machine(GiB // 4)
    path = global_file(tmp_path / "coarse.nc", 2_000)
    samples_box = (37.0, 38.0, 23.0, 24.0)
    with pytest.raises(ForcingError, match="the currents are all NaN"):
        # Read: the values, never written, are the file's fill.
        open_forcing(path, "currents", box=samples_box, start=START, end="2026-03-01T03:00")


def test_a_read_that_runs_out_of_memory_names_the_grid(tmp_path, monkeypatch):
    path = samples.write_cmems_currents(tmp_path / "c.nc", (36.0, 39.0, 22.0, 26.0), START, 5)

    def exhausted(*args, **kwargs):
        raise MemoryError

    monkeypatch.setattr(joining, "read", exhausted)
    with pytest.raises(ForcingError) as refused:
        open_forcing(path, "currents", box=(37.0, 38.0, 23.0, 24.0), start=START)
    message = str(refused.value)
    assert message.startswith(f"{path}: its 73 x 97 grid (latitude x longitude) puts ")
    assert "more than the memory left to this process: take a coarser product" in message


def test_the_command_refuses_an_oversized_grid_in_one_line_and_writes_nothing(
    tmp_path, never_read, machine
):
    machine(4 * GiB)
    path = global_file(tmp_path / "global.nc", 1_000_000)
    out = tmp_path / "out"
    args = [
        "run", "saronic_gulf", "--source", "72,140", "--currents", str(path), "--start", START,
        "--duration", "3h", "--out", str(out),
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code != 0
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(
        f"kelvane: error: {path}: its 1,000,000 x 1,000,000 grid (latitude x longitude) puts "
    )
    assert "take a coarser product, or subset the file to the box first" in lines[0]
    assert "out of memory" not in lines[0]
    assert not out.exists()


def test_the_share_of_memory_a_read_may_take_is_stated_once():
    assert 0 < memory.MEMORY_SHARE <= 1
    assert memory.machine_memory() == limits.physical_memory()
