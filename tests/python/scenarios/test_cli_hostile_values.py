"""Every value a user can type into the kelvane command gets a clear answer: each option of
``run``, ``ensemble`` and ``map``, set alone to boundary and hostile values, either works (exit
0) or fails with one line from kelvane (or the command-line parser's usage message for a value
of the wrong type), never a traceback, and leaves no output behind."""

import numpy as np
import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.scenarios.settings.options import ENSEMBLE_SETTINGS, RUN_SETTINGS
from typer.testing import CliRunner

BASE = {
    "run": ["saronic_gulf", "--source", "64,84", "--steps", "10", "--animation", "none"],
    "ensemble": ["saronic_gulf", "--source", "64,84", "--steps", "10", "-n", "2", "--workers", "1"],
    # A box of the Saronic Gulf in cells of 0.05 degrees (the map's OUT is added last).
    "map": ["--box", "38", "37.5", "23", "24", "--cell-size", "0.05deg"],
}
BOX = ["--box", "38", "37.5", "23", "24"]
NUMBERS = [
    "0",
    "-1",
    "2147483647",
    "2147483648",
    "9223372036854775807",
    "99999999999999999999",
    "nan",
    "inf",
    "-inf",
]
WORDS = ["", "text", "1e20"]
PAIRS = ["1,2", "2,1", "1,", ",", "1,2,3", "nan,1", "1,inf", "-1,1", "0,99999999999999999999"]
CELLS = ["64", "64,", "64,84,1", "-1,-1", "2147483648,84", "99999999999999999999,1", "1e20,1"]


def values_of(item):
    if item.cli == "switch":
        return []
    if item.cli == "repeat" and item.name == "sources":
        return CELLS + WORDS
    if item.cli in ("pair", "range"):
        return NUMBERS + WORDS + PAIRS
    return NUMBERS + WORDS


def option_cases(command, settings):
    for item in settings:
        for value in values_of(item):
            yield pytest.param(command, [item.flag, value], id=f"{command} {item.flag}={value!r}")


CASES = [
    *option_cases("run", RUN_SETTINGS),
    *option_cases("ensemble", ENSEMBLE_SETTINGS),
    # Random sources, which a given --source turns off.
    *(
        pytest.param(c, ["--random-sources", v], id=f"{c} random {v!r}")
        for c in ("run", "ensemble")
        for v in NUMBERS
    ),
    *(pytest.param("run", ["--animation", v], id=f"run --animation={v!r}") for v in WORDS),
    # Settings that meet: the snapshots a run keeps, the steps of a run on forcing.
    pytest.param("run", ["--steps", "10000000", "--every", "1"], id="run snapshots"),
    pytest.param("run", ["--every", "2147483647", "--steps", "2147483647"], id="run long"),
    pytest.param("ensemble", ["-n", "100000", "--steps", "10000000"], id="ensemble long"),
    # The map command: each side of the box, the cell size, the image's threshold and colour.
    *(
        pytest.param(
            "map",
            [*BOX[: 1 + side], v, *BOX[2 + side :], "--cell-size", "0.05deg"],
            id=f"map --box[{side}]={v!r}",
        )
        for side in range(4)
        for v in [*NUMBERS, "1e20", "text"]
    ),
    *(
        pytest.param("map", [*BOX, "--cell-size", v], id=f"map --cell-size={v!r}")
        for v in [*NUMBERS, *WORDS, "1e-9deg", "1e20km", "0.05km"]
    ),
    *(
        pytest.param("map", ["--image", "IMAGE", "--threshold", v], id=f"map --threshold={v!r}")
        for v in [*NUMBERS, *WORDS, "255"]
    ),
    *(pytest.param("map", ["--image", v], id=f"map --image={v!r}") for v in ["", "text", "."]),
    *(
        pytest.param("map", ["--image", "IMAGE", "--water", v], id=f"map --water={v!r}")
        for v in WORDS
    ),
]


def without_sources(argv):
    k = argv.index("--source")
    return argv[:k] + argv[k + 2 :]


def check_answer(result, out):
    """Exit 0, or a non-zero exit with one line from kelvane (or the parser's usage message)
    and no traceback; on failure nothing is left in ``out``."""
    assert result.exception is None or isinstance(result.exception, SystemExit), repr(
        result.exception
    )
    assert "Traceback" not in result.output
    if result.exit_code == 0:
        assert out.exists()
        return
    assert not out.exists()
    assert not out.with_name(out.name + ".georef.json").exists()
    if "Usage:" in result.stderr:
        assert result.exit_code == 2
        assert "Invalid value" in result.stderr or "requires an argument" in result.stderr
        return
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("kelvane: error: ")


@pytest.fixture
def image(tmp_path):
    """A 4 x 6 picture: white sea in the west, black land in the east."""
    from PIL import Image

    pixels = np.zeros((4, 6), dtype=np.uint8)
    pixels[:, :3] = 255
    path = tmp_path / "coast.png"
    Image.fromarray(pixels).save(path)
    return path


@pytest.mark.parametrize(("command", "args"), CASES)
def test_each_value_gets_a_clear_answer(tmp_path, image, command, args):
    out = tmp_path / "out"
    args = [str(image) if a == "IMAGE" else a for a in args]
    if command == "map":
        base = [] if "--box" in args else BASE["map"]
        argv = [command, *base, *args, str(out)]
    else:
        argv = [command, *BASE[command], *args, "--out", str(out)]
        if "--random-sources" in args:
            argv = without_sources(argv)
    result = CliRunner().invoke(app, argv)
    check_answer(result, out)
