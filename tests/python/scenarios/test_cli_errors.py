"""Bad input to the kelvane command: one line on stderr naming the problem, a non-zero exit
code, no traceback and nothing left in --out or beside it."""

import importlib.util
import time

import pytest
from kelvane_lab.cli.app import app
from typer.testing import CliRunner

from .scenario_support import SMALL_MAP

SMALL = ["--steps", "5", "--fuel", "50"]
# Without Ray installed, --backend ray stops at the missing extra before the address is looked at.
NEEDS_RAY = pytest.mark.skipif(importlib.util.find_spec("ray") is None, reason="needs ray")

CASES = [
    # (arguments after the map (None: a missing map), the message's expected part)
    (["run", None], "map file not found"),
    (["ensemble", None, "-n", "2"], "map file not found"),
    (["run", "MAP", "--source", "12,15"], "source 12,15 is on land"),
    (["ensemble", "MAP", "-n", "2", "--source", "12,15"], "source 12,15 is on land"),
    (["run", "MAP", "--source", "40,2"], "source 40,2 is off the map"),
    (["run", "MAP", "--source", "4"], "a source must be ROW,COL"),
    (["ensemble", "MAP", "-n", "0"], "--members must be at least 1, got 0"),
    (["ensemble", "MAP", "-n", "-3"], "--members must be at least 1, got -3"),
    (["ensemble", "MAP", "-n", "2", "--kw-range", "0.9,0.1"], "--kw-range low end 0.9"),
    (["ensemble", "MAP", "-n", "2", "--gamma-range", "1"], "--gamma-range must be LOW,HIGH"),
    # Input that looks like a message template is quoted as given.
    (["ensemble", "MAP", "-n", "2", "--kw-range", "{kw},1"], "must be LOW,HIGH, got '{kw},1'"),
    (["ensemble", "MAP", "-n", "2", "--flow-range", "1,inf"], "--flow-range must be finite"),
    (["ensemble", "MAP", "-n", "2", "--jitter", "-1"], "--jitter must not be negative"),
    (["ensemble", "MAP", "-n", "2", "--jitter", "2"], "--jitter needs source cells"),
    (["ensemble", "MAP", "-n", "2", "--seed", "-5"], "--seed must not be negative"),
    (["ensemble", "MAP", "-n", "2", "--workers", "0"], "--workers must be at least 1"),
    (["ensemble", "MAP", "-n", "2", "--address", "h:1"], "--address needs --backend ray"),
    pytest.param(
        ["ensemble", "MAP", "-n", "2", "--backend", "ray", "--address", "127.0.0.1:PORT"],
        "cannot reach the Ray cluster at 127.0.0.1:",
        marks=NEEDS_RAY,
    ),
    pytest.param(
        ["ensemble", "MAP", "-n", "2", "--backend", "ray", "--address", "nowhere"],
        "--address must be HOST:PORT",
        marks=NEEDS_RAY,
    ),
    (["run", "MAP", "--steps", "-1"], "--steps must not be negative"),
    (["run", "MAP", "--every", "0"], "--every must be at least 1"),
    (["run", "MAP", "--cap", "0"], "--cap must be at least 1"),
    (["run", "MAP", "--dt", "nan"], "--dt must be a finite number"),
]


@pytest.mark.parametrize(("args", "message"), CASES)
def test_bad_input_gives_one_line_and_writes_nothing(
    small_map_file, tmp_path, closed_port, args, message
):
    out = tmp_path / "result"
    argv = [str(tmp_path / "missing.csv") if a is None else a for a in args]
    argv = [
        str(small_map_file) if a == "MAP" else a.replace("PORT", str(closed_port)) for a in argv
    ]
    start = time.monotonic()
    result = CliRunner().invoke(app, [argv[0], *SMALL, *argv[1:], "--out", str(out)])
    elapsed = time.monotonic() - start
    assert result.exit_code != 0
    assert result.exception is None or isinstance(result.exception, SystemExit)
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert "Traceback" not in result.output
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        p.name for p in [small_map_file] if p.parent == tmp_path
    )
    # Failing fast: no case waits for a cluster or runs a scenario first.
    assert elapsed < 30


def test_an_existing_output_directory_is_kept_unless_forced(small_map_file, tmp_path):
    out = tmp_path / "result"
    out.mkdir()
    (out / "notes.txt").write_text("mine")
    args = ["run", str(small_map_file), "--source", "3,3", *SMALL, "--out", str(out)]
    refused = CliRunner().invoke(app, args)
    assert refused.exit_code == 2
    assert "exists and is not empty" in refused.stderr
    assert [p.name for p in out.iterdir()] == ["notes.txt"]
    forced = CliRunner().invoke(app, [*args, "--animation", "none", "--force"])
    assert forced.exit_code == 0, forced.output
    assert sorted(p.name for p in out.iterdir()) == ["final.png", "run.nc", "summary.json"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["result", "small.csv"]


def test_a_failure_while_writing_leaves_no_output(small_map_file, tmp_path, monkeypatch):
    import kelvane_lab.scenarios.outputs.plotting as plotting

    def broken(ds, path):
        raise OSError(28, "No space left on device", str(path))

    monkeypatch.setattr(plotting, "draw_final_state", broken)
    out = tmp_path / "result"
    args = ["run", str(small_map_file), "--source", "3,3", *SMALL, "--out", str(out)]
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 1
    # The progress bar of the finished run, then the error.
    assert result.stderr.splitlines()[-1].startswith("kelvane: error: No space left on device")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["small.csv"]


def test_small_map_has_the_land_the_cases_rely_on():
    assert SMALL_MAP[12, 15] == 0
    assert SMALL_MAP[3, 3] == 1
