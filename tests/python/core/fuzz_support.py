"""Helpers of the fuzz and state-machine tests: the call checker, its operation counter, a
watchdog against hangs, a capture of the C++ standard output, and the consistency checks of a
simulator's arrays."""

import collections
import contextlib
import faulthandler
import math
import os
import sys
import tempfile

import numpy as np
from conftest import PROPERTY_DTYPES as PROPERTIES
from conftest import cell_counts

# The exceptions a call may raise; anything else is a fault.
ALLOWED = (RuntimeError, ValueError, TypeError, IndexError, MemoryError, OverflowError)

# Calls made into the module, by (suite, operation); printed at the end of the session when
# KELVANE_FUZZ_REPORT=1 (see conftest.py).
OPERATIONS = collections.Counter()

# Seconds one call may take before the process is stopped with every thread's traceback: a hang
# in C++ code never returns to Python, so only a watchdog thread can report it.
CALL_TIMEOUT = float(os.environ.get("KELVANE_FUZZ_CALL_TIMEOUT", "600"))


class Outcome:
    """What a call did: its value, or the allowed exception it raised."""

    def __init__(self, value=None, error=None):
        self.value = value
        self.error = error

    @property
    def ok(self):
        return self.error is None

    def __repr__(self):
        return f"Outcome(error={self.error!r})" if self.error else "Outcome(ok)"


def attempt(suite, operation, function, *args, **kwargs):
    """Calls function(*args, **kwargs): it must return, or raise one of ALLOWED with a message."""
    OPERATIONS[suite, operation] += 1
    faulthandler.dump_traceback_later(CALL_TIMEOUT, exit=True)
    try:
        outcome = Outcome(value=function(*args, **kwargs))
    except ALLOWED as error:
        outcome = Outcome(error=error)
    finally:
        faulthandler.cancel_dump_traceback_later()
    if outcome.error is not None:
        message = str(outcome.error).strip()
        assert message, f"{type(outcome.error).__name__} without a message from {operation}"
    return outcome


class CppOutput:
    """Captures file descriptor 1 (where the C++ code prints) into a temporary file."""

    def __init__(self):
        self.text = ""

    @contextlib.contextmanager
    def capture(self):
        sys.stdout.flush()
        saved = os.dup(1)
        with tempfile.TemporaryFile(mode="w+b") as sink:
            os.dup2(sink.fileno(), 1)
            try:
                yield self
            finally:
                os.dup2(saved, 1)
                os.close(saved)
                sink.seek(0)
                self.text = sink.read().decode(errors="replace")


def exact_int32(value):
    """True when a NumPy element (as a Python object) is a Python int, bool or float that is
    exactly a 32-bit integer value."""
    if isinstance(value, bool | int | np.integer):
        value = int(value)
        return -(2**31) <= value < 2**31
    if isinstance(value, float):
        return math.isfinite(value) and value.is_integer() and -(2**31) <= value < 2**31
    return False  # complex numbers, strings, None, other objects


def as_int_matrix(array):
    """The R x C int matrix the module is expected to take from `array` (a 1-D array is one
    column), or None when it must refuse the array with TypeError."""
    array = np.asarray(array)
    if array.ndim not in (1, 2) or array.dtype.kind not in "biufO":
        return None
    if not all(exact_int32(v) for v in array.ravel().tolist()):
        return None
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    return np.array(array.tolist(), dtype=np.int64).reshape(array.shape).astype(np.int32)


def expected_reset(points, codes, sources):
    """None when the reset must succeed, else the exception type and message."""
    given = as_int_matrix(points)
    if given is None:
        return TypeError, None
    rows, cols = codes.shape
    if given.size == 0:
        if sources > 0 and not np.any(codes == 1):
            return RuntimeError, (
                f"cannot place {sources} source points at random: the map has no visitable cell"
            )
        return None
    if given.shape != (2, sources):
        return RuntimeError, (
            f"bad source points shape {given.shape[1]}x{given.shape[0]} "
            f"when it should be {sources}x2"
        )
    for r, c in given.T.tolist():
        if r > rows - 1 or c > cols - 1:
            return RuntimeError, f"bad source point position {r},{c} is out of bounds"
        if r < 0 or c < 0 or codes[r, c] != 1:
            return RuntimeError, f"bad source point position {r},{c} is not visitable"
    return None


def read_properties(suite, sim):
    """Reads the eight properties; each read must succeed."""
    arrays = {}
    for name in PROPERTIES:
        outcome = attempt(suite, "property", getattr, sim, name)
        assert outcome.ok, (name, outcome.error)
        arrays[name] = outcome.value
    return arrays


def check_state(suite, sim, rows, cols, sources, started, codes=None, cap=None):
    """Checks the arrays of a simulator over an R x C map with `sources` source points; `started`
    tells whether an episode runs (a reset succeeded). With `codes` (the map) the particles' cells
    and the density are checked against it, with `cap` also the normalized density. Returns the
    arrays read."""
    arrays = read_properties(suite, sim)
    for name, dtype in PROPERTIES.items():
        assert arrays[name].dtype == dtype, name
        assert not arrays[name].flags.writeable, name
    assert arrays["x"].shape == (cols, rows)
    assert arrays["y"].shape == (cols, rows)
    assert arrays["source_points"].shape == (2, sources)
    positions = arrays["contamination_position"]
    density = arrays["density"]
    if not started:
        assert positions.shape == (0, 0)
        assert density.shape == (0, 0)
        assert arrays["u"].shape == arrays["v"].shape == (0, 0)
        assert arrays["wind_speed"].shape == (0,)
    else:
        assert positions.shape[0] == 2
        assert density.shape == (rows, cols)
        assert arrays["u"].shape == arrays["v"].shape == (cols, rows)
        assert arrays["wind_speed"].shape == (2,)
        assert np.all(np.isfinite(positions))
        inside = (positions[0] > -1) & (positions[0] < rows) & (positions[1] > -1)
        inside &= positions[1] < cols
        assert np.all(inside), positions[:, ~inside]
        np.testing.assert_array_equal(density, cell_counts(positions, rows, cols))
        if codes is not None:
            cells = np.trunc(positions).astype(np.int64)
            assert np.all(codes[cells[0], cells[1]] != 0), "a particle on a code-0 cell"

    for gaussian in (False, True):
        outcome = attempt(suite, "density", sim.get_normalized_density, gaussian)
        assert outcome.ok, outcome.error
        normalized = outcome.value
        assert normalized.dtype == np.float64
        assert normalized.shape == (rows, cols)
        if codes is None:
            continue
        # only visitable cells get a value, and nothing before the first reset
        assert np.all(normalized[codes != 1] == 0)
        if not started:
            assert np.all(normalized == 0)
        elif not gaussian and cap is not None:
            with np.errstate(divide="ignore", invalid="ignore"):
                expected = np.where(codes == 1, density / np.float64(cap), 0.0)
            np.testing.assert_array_equal(normalized, expected)
    return arrays
