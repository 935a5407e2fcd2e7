"""Backward runs that cannot run, given to `kelvane run` and `kelvane ensemble`: one
`kelvane: error:` line naming the setting, the release or the files, a non-zero exit code and
nothing written."""

import pytest
from kelvane_lab.cli.app import app
from typer.testing import CliRunner

from .release_support import COL, MAP, ROW, lonlat

POINT = ",".join(repr(v) for v in lonlat(ROW + 0.5, COL + 0.5))
# The still water of the `still` fixture has records from 00:00 to 07:00: a backward run from
# 06:00 for 4 hours reads 02:00 to 06:00.
WINDOW = ["--start", "2026-03-01T06:00", "--duration", "4h", "--step", "30min"]
RELEASE = ["--release", POINT, "--release-count", "5"]

CASES = [
    # (arguments after the map, whether the still currents are given, the message's part)
    pytest.param(
        ["--backward", "--steps", "5"],
        False,
        "--backward applies to runs on --currents or --winds",
        id="own-fields",
    ),
    pytest.param(
        [*WINDOW, "--backward", *RELEASE, "--release-start", "2026-03-01T07:00"],
        True,
        "--release-start 2026-03-01T07:00 lies outside the backward run (--start "
        "2026-03-01T06:00:00 back for --duration 4h)",
        id="release-after-the-start",
    ),
    pytest.param(
        [*WINDOW, "--backward", *RELEASE, "--release-start", "2026-03-01T01:30"],
        True,
        "--release-start 2026-03-01T01:30 lies outside the backward run",
        id="release-before-the-earliest-time",
    ),
    pytest.param(
        [
            *WINDOW,
            "--backward",
            "--release",
            POINT,
            "--release-start",
            "2026-03-01T05:00",
            "--release-end",
            "2026-03-01T06:30",
        ],
        True,
        "--release-end 2026-03-01T06:30 lies after the backward run's --start, its latest time "
        "(--backward)",
        id="release-ending-after-the-start",
    ),
    pytest.param(
        [
            *WINDOW,
            "--backward",
            "--release",
            POINT,
            "--release-start",
            "2026-03-01T05:00",
            "--release-end",
            "2026-03-01T04:00",
        ],
        True,
        "--release-end 2026-03-01T04:00 is not after its start 2026-03-01T05:00",
        id="release-ending-before-it-starts",
    ),
    pytest.param(
        ["--start", "2026-03-01T06:00", "--duration", "8h", "--backward", *RELEASE],
        True,
        "the records start at 2026-03-01T00:00:00Z, 2 h after the window's start "
        "2026-02-28T22:00:00Z (a --backward run reads the forcing from --start 2026-03-01T06:00 "
        "back for --duration 8h)",
        id="forcing-not-covering-the-way-back",
    ),
    pytest.param(
        ["--start", "1678-01-01T02:00", "--duration", "4h", "--backward", *RELEASE],
        True,
        "--duration 4h back from --start 1678-01-01T02:00 (--backward) ends before 1678-01-01",
        id="before-the-first-time",
    ),
    pytest.param(
        [*WINDOW, "--backward", "--oil", "GENERIC LIGHT CRUDE", "--amount", "10t", *RELEASE[:2]],
        True,
        "--backward does not apply to an oil spill (--oil, --amount)",
        id="oil-spill",
    ),
]


@pytest.mark.parametrize("command", ["run", "ensemble"])
@pytest.mark.parametrize(("args", "forced", "message"), CASES)
def test_a_backward_run_that_cannot_run_gives_one_line_and_writes_nothing(
    still, tmp_path, command, args, forced, message
):
    out = tmp_path / "result"
    argv = [command, str(MAP), *(["--currents", still] if forced else []), *args]
    if command == "ensemble":
        argv += ["--members", "2", "--workers", "1"]
    result = CliRunner().invoke(app, [*argv, "--out", str(out)])
    assert result.exit_code != 0
    assert result.exception is None or isinstance(result.exception, SystemExit)
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")
    assert message in lines[0]
    assert not out.exists()
