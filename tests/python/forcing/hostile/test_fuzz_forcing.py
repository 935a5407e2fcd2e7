"""A short seeded run of the random forcing-file fuzzer, ``scripts/fuzz_forcing.py``: 60 random
mutations of the samples of every product family (their family's own parts too: grid mappings,
grid angles, masks, grid files...) through ``kelvane run``, each in a forked copy of this
process with a time limit, must all keep the rules (one error line naming the file or a run
that works; no traceback, crash or hang; nothing written on failure).

The long run, for hours of mutations outside the suite (the same --seed and --cases give the same
cases, so a broken one can be replayed):

    .venv/bin/python scripts/fuzz_forcing.py --cases 5000 --seed 1

It prints the count of each outcome and every case that broke a rule, and exits 1 when one did.
"""

import importlib.util
import os
import sys
from pathlib import Path

import pytest

pytest.importorskip("netCDF4")
pytest.importorskip("xarray")
if not hasattr(os, "fork"):
    pytest.skip("the fuzzer runs each case in a forked process", allow_module_level=True)

SCRIPT = Path(__file__).resolve().parents[4] / "scripts" / "fuzz_forcing.py"
CASES = 60
SEED = 20240701


@pytest.fixture(scope="module")
def fuzzer():
    found = importlib.util.spec_from_file_location("fuzz_forcing", SCRIPT)
    assert found is not None
    assert found.loader is not None
    module = importlib.util.module_from_spec(found)
    sys.modules.setdefault("fuzz_forcing", module)
    found.loader.exec_module(module)
    return module


def test_random_mutations_keep_the_rules(fuzzer, tmp_path):
    try:
        import cfgrib  # noqa: F401

        grib = True
    except (ImportError, RuntimeError):
        grib = False
    result = fuzzer.fuzz(CASES, SEED, tmp_path, grib=grib)
    assert result["broken"] == []
    counts = result["counts"]
    assert sum(counts.values()) == CASES
    # The mutations reach both outcomes, and many kinds of refusal.
    assert 0 < counts["ok"] < CASES
    assert len(counts) > 10


def test_the_same_seed_makes_the_same_cases(fuzzer, tmp_path):
    import hashlib
    import random

    from . import support

    bases = support.write_samples(tmp_path / "samples", grib=False)

    def made(attempt):
        rng = random.Random(SEED)
        cases = []
        for number in range(12):
            case = fuzzer.make_case(number, rng, bases, tmp_path / f"{attempt}-{number}")
            digest = [
                hashlib.sha256(f.read_bytes()).hexdigest() if f.is_file() else f.name
                for f in case.files
            ]
            cases.append((case.sample, case.mutation, case.expect, digest))
        return cases

    assert made(0) == made(1)
