"""kelvane_lab._native.mark_arrivals, the scenarios' per-step bookkeeping: the cell of a position
is its truncated coordinates, a cell keeps its earliest step, bad arrays are refused unchanged."""

import numpy as np
import pytest
from kelvane_lab import _native

UNREACHED = np.iinfo(np.int32).max


def positions(*pairs):
    return np.asfortranarray(np.array(pairs, dtype=np.float64).T.reshape(2, -1))


def test_marks_the_cells_of_the_particles_with_their_earliest_step():
    first = np.full(12, UNREACHED, dtype=np.int32)
    _native.mark_arrivals(positions((0.2, 0.9), (2.99, 3.5)), first, 3, 4, 5)
    _native.mark_arrivals(positions((0.7, 0.1), (-0.5, 1.5)), first, 3, 4, 8)
    expected = np.full(12, UNREACHED, dtype=np.int32)
    expected[[0, 11]] = 5
    expected[1] = 8
    np.testing.assert_array_equal(first, expected)


@pytest.mark.parametrize(
    ("points", "first", "error"),
    [
        (positions((3.0, 0.0)), np.zeros(12, np.int32), IndexError),
        (positions((np.nan, 0.0)), np.zeros(12, np.int32), IndexError),
        (np.zeros((3, 2), order="F"), np.zeros(12, np.int32), ValueError),
        (positions((0.0, 0.0)), np.zeros(11, np.int32), ValueError),
        (positions((0.0, 0.0)), np.zeros(12, np.int64), TypeError),
        (np.zeros((2, 2), dtype=np.float32, order="F"), np.zeros(12, np.int32), TypeError),
        (np.zeros((2, 2), order="C"), np.zeros(12, np.int32), TypeError),
    ],
)
def test_bad_arrays_are_refused_and_change_nothing(points, first, error):
    before = first.copy()
    with pytest.raises(error):
        _native.mark_arrivals(points, first, 3, 4, 1)
    np.testing.assert_array_equal(first, before)


def test_read_only_steps_are_refused():
    first = np.zeros(12, np.int32)
    first.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        _native.mark_arrivals(positions((0.0, 0.0)), first, 3, 4, 1)
