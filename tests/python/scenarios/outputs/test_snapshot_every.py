"""``--every`` on forcing takes a length of time: ``--every 1h`` in 10 min steps writes, bit for
bit, what ``--every 6`` writes; a length that is not a whole number of steps, or one given to a
run in steps, is refused in one line before anything is written."""

import json

import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.scenarios.outputs.cf import PROVENANCE
from typer.testing import CliRunner

from .strait_support import SOURCE, START, write_strait

# What differs between two runs of the same settings: when they ran and how fast.
UNSTEADY = {*PROVENANCE, "steps_per_second"}
NOT_WHOLE = "--every must be a whole number of time steps (--step 600s), at least one"


@pytest.fixture(scope="module")
def strait(tmp_path_factory):
    folder = tmp_path_factory.mktemp("every")
    return (folder, *write_strait(folder))


def forced_run(strait, every, out):
    _, path, currents = strait
    args = ["run", str(path), "--currents", str(currents), "--start", START, "--duration", "3h"]
    args += ["--source", f"{SOURCE[0]},{SOURCE[1]}", "--every", every, "--out", str(out)]
    return CliRunner().invoke(app, args)


def test_every_as_a_length_of_time_writes_what_the_same_steps_write(strait):
    folder = strait[0]
    outs = {every: folder / f"every-{every}" for every in ("1h", "6")}
    for every, out in outs.items():
        result = forced_run(strait, every, out)
        assert result.exit_code == 0, result.output
    by_time, by_steps = outs["1h"], outs["6"]
    names = sorted(p.name for p in by_time.iterdir())
    assert names == sorted(p.name for p in by_steps.iterdir())
    assert {"animation.gif", "density.tif", "final.png", "run.nc"} <= set(names)
    for name in names:
        if name.endswith(".nc"):
            with xr.open_dataset(by_time / name) as a, xr.open_dataset(by_steps / name) as b:
                a, b = a.load(), b.load()
                for ds in (a, b):
                    ds.attrs = {k: v for k, v in ds.attrs.items() if k not in UNSTEADY}
                xr.testing.assert_identical(a, b)
            continue
        if name == "summary.json":
            a, b = (json.loads((d / name).read_text()) for d in (by_time, by_steps))
            a.pop("steps_per_second"), b.pop("steps_per_second")
            assert a == b
            continue
        assert (by_time / name).read_bytes() == (by_steps / name).read_bytes(), name
    with xr.open_dataset(by_time / "run.nc") as ds:
        assert ds.attrs["every"] == 6
        assert ds.sizes["step"] == 4  # 0, 1, 2 and 3 h


@pytest.mark.parametrize(
    ("every", "message"),
    [
        ("7min", f"{NOT_WHOLE}, got 7min"),
        ("5min", f"{NOT_WHOLE}, got 5min"),
        ("0min", "--every a length of time must be positive, got '0min'"),
        ("1 fortnight", "--every not a length of time: '1 fortnight'"),
        ("0", "--every must be at least 1, got 0"),
    ],
)  # fmt: skip
def test_a_bad_every_is_refused_in_one_line(strait, every, message):
    out = strait[0] / f"bad-{every}"
    result = forced_run(strait, every, out)
    assert result.exit_code != 0
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert "Traceback" not in result.output
    assert not out.exists()


def test_a_length_of_time_is_refused_on_a_run_in_steps(strait):
    folder, path, _ = strait
    out = folder / "own"
    args = ["run", str(path), "--steps", "6", "--every", "1h", "--out", str(out)]
    result = CliRunner().invoke(app, args)
    assert result.exit_code != 0
    assert result.stderr.strip() == (
        "kelvane: error: --every is a number of steps on runs without --currents or --winds "
        "(which count no time), got 1h"
    )
    assert not out.exists()
