"""The demo script: a short run on the bundled map, its summary and its picture."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("matplotlib")
pytest.importorskip("xarray")

DEMO = Path(__file__).resolve().parents[3] / "demo" / "run_demo.py"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run_demo(tmp_path, *args):
    return subprocess.run(
        [sys.executable, str(DEMO), "--output", str(tmp_path / "demo.png"), *args],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )


def summary(stdout):
    lines = dict(line.split(": ", 1) for line in stdout.splitlines() if ": " in line)
    number = {
        key: int(re.match(r"\d+", value).group())
        for key, value in lines.items()
        if re.match(r"\d+", value)
    }
    return lines, number


# Emitted particles worked out by hand from the emission rule (three sources sharing one
# accumulator, emission while accumulator * dt > 1 and fuel remains):
# - flow 2, dt 1: step 1 emits 1 + 2 + 2, every later step 2 + 2 + 2; 10 steps give 59.
# - the same limited by a fuel of 40 gives 40.
# - flow 0.5, dt 1: the sources take turns, 1, 1, 2, 1 over four steps.
# - flow 50, dt 10: 150 per step until the fuel of 1000 runs out in step 7.
# With gamma, kc and kw at 0 no particle moves, so none can leave.
@pytest.mark.parametrize(
    ("args", "emitted", "still"),
    [
        (["--steps", "10", "--flow", "2", "--dt", "1", "--fuel", "1000"], 59, True),
        (["--steps", "10", "--flow", "2", "--dt", "1", "--fuel", "40"], 40, True),
        (["--steps", "4", "--flow", "0.5", "--dt", "1", "--fuel", "1000"], 5, True),
        (["--steps", "8", "--flow", "50", "--dt", "10", "--fuel", "1000"], 1000, False),
    ],
)
def test_summary_counts_and_picture(tmp_path, args, emitted, still):
    if still:
        args = [*args, "--gamma", "0", "--kc", "0", "--kw", "0"]
    result = run_demo(tmp_path, *args, "--seed", "5")
    assert result.returncode == 0, result.stderr
    lines, number = summary(result.stdout)

    steps = int(args[args.index("--steps") + 1])
    assert number["steps"] == steps
    assert "steps/s" in lines["steps"]
    assert lines["sources"].startswith("3 at ")
    assert number["particles placed at the sources"] == 3
    assert number["particles emitted"] == emitted
    in_flight = number["particles in flight"]
    left = number["particles that left the map"]
    assert in_flight + left == 3 + emitted
    if still:
        assert left == 0
    cells = number["cells contaminated"]
    assert -(-in_flight // 5) <= cells <= in_flight  # at most 5 particles per cell
    assert number["most particles in one cell"] <= 5
    assert lines["simulator messages"] == "none"
    assert "100%" in result.stderr

    image = tmp_path / "demo.png"
    assert lines["image"] == str(image)
    assert image.read_bytes()[:8] == PNG_SIGNATURE
    assert image.stat().st_size > 10_000


@pytest.mark.parametrize(
    ("sources", "message"),
    [
        (["0,0"], "source 0,0 is on land"),
        (["500,3"], "source 500,3 is off the map"),
    ],
)
def test_bad_source_is_refused(tmp_path, sources, message):
    result = run_demo(tmp_path, "--steps", "1", *(f"--source={cell}" for cell in sources))
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "demo.png").exists()
