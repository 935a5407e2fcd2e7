"""Fixtures shared by the tests of the kelvane module, and how the tests share the workers of a
parallel run (pytest-xdist, ``-n auto --dist loadgroup``: see pytest_collection_modifyitems)."""

import inspect
import os
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, settings
from hypothesis.database import DirectoryBasedExampleDatabase

DATA_DIR = Path(__file__).parent / "data"

# The simulator's eight read-only array properties and their dtypes.
PROPERTY_DTYPES = {
    "source_points": np.int32,
    "contamination_position": np.float64,
    "density": np.int32,
    "x": np.int32,
    "y": np.int32,
    "u": np.float64,
    "v": np.float64,
    "wind_speed": np.float64,
}
HYPOTHESIS_DATABASE = Path(__file__).resolve().parents[2] / "build" / "hypothesis-examples"


@pytest.fixture
def data_dir() -> Path:
    """Directory of the small map files used by the tests."""
    return DATA_DIR


@pytest.fixture
def write_map(tmp_path):
    """Writes a map to a file (bytes as given, no newline translation) and returns its path."""

    def write(content, name="map.csv"):
        path = tmp_path / name
        if isinstance(content, np.ndarray):
            content = "".join(",".join(str(v) for v in row) + "\n" for row in content)
        path.write_bytes(content.encode())
        return path

    return write


@pytest.fixture
def island():
    """60 x 60 map whose only visitable cells are the 20 x 20 block of rows and columns 20..39.

    Moving particles only enter code-1 cells, a spawn on a code-0 cell is put back on its
    source and sources lie in the block, so no particle ever leaves this map and every spawn
    lands inside it.
    """
    codes = np.zeros((60, 60), dtype=np.int32)
    codes[20:40, 20:40] = 1
    return codes


def cell_counts(positions, rows, cols):
    """Particles per cell, a position's cell being both coordinates truncated toward zero."""
    cells = np.trunc(positions).astype(np.int64)
    counts = np.zeros((rows, cols), dtype=np.int64)
    np.add.at(counts, (cells[0], cells[1]), 1)
    return counts


@pytest.fixture(name="cell_counts")
def cell_counts_fixture():
    return cell_counts


# Hypothesis profiles of the fuzz and state-machine tests, chosen with HYPOTHESIS_PROFILE:
# "ci" (the default) for the test command, "sanitize" for the slower sanitized build, "long" for
# long local runs. No deadline: a sanitized build is many times slower than a normal one. Failing
# examples are kept under build/ (ignored by git) and replayed first on the next run, whichever
# worker of a parallel run finds or replays them: the directory database is made for several
# processes at once (each example a file of its own, written elsewhere and renamed into place,
# one folder per test, and a test runs on one worker at a time).
settings.register_profile(
    "ci",
    max_examples=150,
    stateful_step_count=30,
    deadline=None,
    database=DirectoryBasedExampleDatabase(HYPOTHESIS_DATABASE),
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile("sanitize", settings.get_profile("ci"), max_examples=100)
settings.register_profile(
    "long", settings.get_profile("ci"), max_examples=4000, stateful_step_count=60
)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))


def pytest_terminal_summary(terminalreporter):
    """With KELVANE_FUZZ_REPORT=1, prints how many calls the fuzz and state-machine tests made."""
    if os.environ.get("KELVANE_FUZZ_REPORT") != "1":
        return
    from fuzz_support import OPERATIONS

    terminalreporter.section("kelvane calls made by the fuzz and state-machine tests")
    for suite in sorted({suite for suite, _ in OPERATIONS}):
        counts = {op: n for (s, op), n in OPERATIONS.items() if s == suite}
        detail = ", ".join(f"{op} {n}" for op, n in sorted(counts.items()))
        terminalreporter.write_line(f"{suite}: {sum(counts.values())} ({detail})")
    terminalreporter.write_line(f"total: {sum(OPERATIONS.values())}")


TESTS_DIR = Path(__file__).resolve().parent


def _shares_a_made_fixture(item) -> bool:
    """Whether the test uses a fixture of these tests' own that is made once for its module (or
    package, or the session) rather than for each test."""
    info = getattr(item, "_fixtureinfo", None)
    if info is None:
        return False
    for name in info.names_closure:
        definitions = info.name2fixturedefs.get(name) or ()
        if not definitions or definitions[-1].scope == "function":
            continue
        source = inspect.getsourcefile(definitions[-1].func)
        if source is not None and Path(source).resolve().is_relative_to(TESTS_DIR):
            return True
    return False


def pytest_collection_modifyitems(config, items):
    """Keeps together, in a parallel run, the tests that share something a worker makes once.

    With ``--dist loadgroup`` a group runs on one worker and every other test goes to whichever
    worker is free. A test module whose tests share a fixture made once per module (a run, an
    ensemble or a browser the module's tests all look at) is one group, so the fixture is made
    once rather than on every worker; a test that names its own group (the Ray tests share one
    local Ray at a time) keeps it. Without pytest-xdist the marks do nothing.
    """
    for item in items:
        if item.get_closest_marker("xdist_group") is None and _shares_a_made_fixture(item):
            item.add_marker(pytest.mark.xdist_group(item.nodeid.split("::")[0]))
