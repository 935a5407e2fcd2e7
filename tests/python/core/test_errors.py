"""What Python sees when a call fails, and the state left behind."""

import re

import kelvane
import numpy as np
import pytest


def exactly(text):
    return f"^{re.escape(text)}$"


def test_step_before_reset():
    sim = kelvane.kelvane(np.ones((4, 4), dtype=np.int32), _random_seed=1)
    with pytest.raises(RuntimeError, match=exactly("Environment not initiated!")):
        sim.step()
    # nothing changed: the first episode is the one a fresh simulator would have
    sim.reset()
    twin = kelvane.kelvane(np.ones((4, 4), dtype=np.int32), _random_seed=1)
    twin.reset()
    np.testing.assert_array_equal(sim.contamination_position, twin.contamination_position)
    np.testing.assert_array_equal(sim.wind_speed, twin.wind_speed)


# Map of 4 rows and 5 columns with cell (1, 2) not visitable; 3 sources.
RESET_CODES = np.ones((4, 5), dtype=np.int32)
RESET_CODES[1, 2] = 0


@pytest.mark.parametrize(
    ("points", "message"),
    [
        ([[0, 1], [0, 1], [0, 1]], "bad source points shape 2x3 when it should be 3x2"),
        ([[0, 1], [0, 1]], "bad source points shape 2x2 when it should be 3x2"),
        ([[0, 1, 2, 3], [0, 1, 2, 3]], "bad source points shape 4x2 when it should be 3x2"),
        ([[0, 4, 0], [0, 0, 0]], "bad source point position 4,0 is out of bounds"),
        ([[0, 0, 0], [0, 5, 0]], "bad source point position 0,5 is out of bounds"),
        ([[0, 0, 1], [0, 0, 2]], "bad source point position 1,2 is not visitable"),
        ([[0, -1, 0], [0, 0, 0]], "bad source point position -1,0 is not visitable"),
        ([[0, 0, 0], [0, -3, 0]], "bad source point position 0,-3 is not visitable"),
        # the first failing point decides, the bounds test before the visitability test
        ([[1, 9, 0], [2, 0, 0]], "bad source point position 1,2 is not visitable"),
        ([[9, 1, 0], [0, 2, 0]], "bad source point position 9,0 is out of bounds"),
    ],
)
def test_bad_source_points(points, message, capfd):
    sim = kelvane.kelvane(RESET_CODES, _random_seed=1)
    good = np.array([[0, 3, 3], [0, 4, 4]], dtype=np.int32)
    sim.reset(_source_points_pos=good)
    sim.step()
    positions = sim.contamination_position.copy()
    capfd.readouterr()

    with pytest.raises(RuntimeError, match=exactly(message)):
        sim.reset(_source_points_pos=np.array(points, dtype=np.int32))
    assert capfd.readouterr().out == message + "\n"

    # the running episode is kept and the instance stays usable
    np.testing.assert_array_equal(sim.source_points, good)
    np.testing.assert_array_equal(sim.contamination_position, positions)
    sim.step()
    sim.reset(_source_points_pos=good)
    np.testing.assert_array_equal(sim.contamination_position, good.astype(np.float64))


def test_failed_first_reset_keeps_step_refused():
    sim = kelvane.kelvane(RESET_CODES, _random_seed=1)
    with pytest.raises(RuntimeError, match="not visitable"):
        sim.reset(_source_points_pos=np.array([[1, 0, 0], [2, 0, 0]], dtype=np.int32))
    with pytest.raises(RuntimeError, match=exactly("Environment not initiated!")):
        sim.step()


def test_random_placement_without_visitable_cell():
    sim = kelvane.kelvane(np.zeros((3, 3), dtype=np.int32), _random_seed=1)
    with pytest.raises(
        RuntimeError,
        match=exactly("cannot place 3 source points at random: the map has no visitable cell"),
    ):
        sim.reset()
    with pytest.raises(RuntimeError, match=exactly("Environment not initiated!")):
        sim.step()


def test_negative_number_of_sources():
    with pytest.raises(
        RuntimeError, match=exactly("number of sources must not be negative, got -1")
    ):
        kelvane.kelvane(np.ones((3, 3), dtype=np.int32), _number_of_sources=-1)


@pytest.mark.parametrize(
    ("argument", "value", "message"),
    [
        ("_dt", float("inf"), "_dt must be a finite number, got inf"),
        ("_gamma", float("nan"), "_gamma must be a finite number, got nan"),
        ("_flow", float("-inf"), "_flow must be a finite number, got -inf"),
    ],
)
def test_non_finite_coefficient(argument, value, message):
    with pytest.raises(RuntimeError, match=exactly(message)):
        kelvane.kelvane(np.ones((3, 3), dtype=np.int32), **{argument: value})


def test_missing_map_file(tmp_path, capfd):
    path = tmp_path / "a" / "b" / "grid.csv"
    with pytest.raises(RuntimeError, match=exactly("Could not open file")):
        kelvane.kelvane(str(path), _random_seed=1)
    assert capfd.readouterr().out == '\x1b[1;31mmap "grid.csv" does not exist\x1b[0m\n'


@pytest.mark.parametrize(
    ("name", "error", "message"),
    [
        ("no_delimiter.csv", RuntimeError, "Could not recognise delimiter in map"),
        ("tabs.csv", RuntimeError, "Could not recognise delimiter in map"),
        ("header.csv", RuntimeError, "Could not recognise delimiter in map"),
        # lines are counted in the file, skipped empty lines included
        ("short_line.csv", RuntimeError, "map line 3 has 2 values, expected 3"),
        ("long_line.csv", IndexError, "map line 2 has more than 2 values"),
        # "1.5" would otherwise be read as a visitable 1 and the field after it dropped
        ("fraction.csv", RuntimeError, 'map line 2 has text after its last value: ".5,0"'),
    ],
)
def test_bad_map_files(data_dir, name, error, message, capfd):
    with pytest.raises(error, match=exactly(message)):
        kelvane.kelvane(str(data_dir / name), _random_seed=1)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: kelvane.kelvane(), id="no-map"),
        pytest.param(lambda: kelvane.kelvane(None), id="none-map"),
        pytest.param(lambda: kelvane.kelvane(3.5), id="float-map"),
        pytest.param(lambda: kelvane.kelvane(np.ones((2, 2, 2))), id="3d-map"),
        pytest.param(lambda: kelvane.kelvane([[1, 1], [1]]), id="ragged-list-map"),
        pytest.param(lambda: kelvane.kelvane(np.ones((3, 3)), _dt="1"), id="str-dt"),
        pytest.param(lambda: kelvane.kelvane(np.ones((3, 3)), _seed=1), id="unknown-keyword"),
        pytest.param(
            lambda: kelvane.kelvane(np.ones((3, 3)), 1, 1, 1, 1, 1, 1, 1, 1, 1, False, 0),
            id="too-many",
        ),
    ],
)
def test_constructor_type_errors(call):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        call()


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda sim: sim.reset(1.0), id="float-seed"),
        pytest.param(lambda sim: sim.reset(2**40), id="huge-seed"),
        pytest.param(lambda sim: sim.reset(_source_points_pos=np.zeros((2, 1, 1))), id="3d-points"),
        pytest.param(lambda sim: sim.reset(_random_seed=1), id="unknown-keyword"),
        pytest.param(lambda sim: sim.step(1), id="step-argument"),
        pytest.param(lambda sim: sim.get_normalized_density(1, 2), id="density-two-arguments"),
    ],
)
def test_method_type_errors(call):
    sim = kelvane.kelvane(np.ones((3, 3), dtype=np.int32), _number_of_sources=1, _random_seed=1)
    sim.reset()
    before = sim.contamination_position.copy()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(sim)
    # nothing was called
    np.testing.assert_array_equal(sim.contamination_position, before)


# Arrays holding a value that is not exactly a 32-bit integer: NumPy's cast would have wrapped
# 2**32 to 0 or truncated 0.7 to 0, and the call would have run on values it was never given.
NOT_INT32_ARRAYS = [
    pytest.param(np.array([[2**32 + 1, 1]], dtype=np.int64), id="int64-beyond-int32"),
    pytest.param(np.array([[-(2**31) - 1, 1]], dtype=np.int64), id="int64-below-int32"),
    pytest.param(np.array([[2**64 - 1, 1]], dtype=np.uint64), id="uint64"),
    pytest.param(np.array([[0.7, 1.0]]), id="fraction"),
    pytest.param(np.array([[np.nan, 1.0]]), id="nan"),
    pytest.param(np.array([[1e10, 1.0]]), id="float-beyond-int32"),
    pytest.param(np.array([[1 + 0j, 1]]), id="complex"),
    pytest.param(np.array([["1", "1"]]), id="strings"),
    pytest.param(np.array([[2**40, 1]], dtype=object), id="object-beyond-int32"),
    pytest.param([[1, 2**32]], id="list-beyond-int32"),
]


@pytest.mark.parametrize("array", NOT_INT32_ARRAYS)
def test_map_values_beyond_int32_are_refused(array):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        kelvane.kelvane(array, _random_seed=1)


@pytest.mark.parametrize("array", NOT_INT32_ARRAYS)
def test_source_points_beyond_int32_are_refused(array):
    # (1, 2) arrays, given for one source on a 3 x 3 map: the second value lies on the map.
    sim = kelvane.kelvane(np.ones((3, 3), dtype=np.int32), _number_of_sources=1, _random_seed=1)
    sim.reset(_source_points_pos=np.array([[2], [2]], dtype=np.int32))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        sim.reset(_source_points_pos=np.asarray(array).T)
    np.testing.assert_array_equal(sim.source_points, [[2], [2]])


def test_exact_int32_values_of_any_type_are_taken():
    codes = [[1, 0], [2, 1]]
    reference = kelvane.kelvane(np.array(codes, dtype=np.int32), _random_seed=1)
    reference.reset()
    point = [[1], [1]]
    for dtype in (np.uint64, np.float16, np.float64, object, np.int8):
        sim = kelvane.kelvane(np.array(codes, dtype=dtype), _random_seed=1)
        sim.reset()
        np.testing.assert_array_equal(sim.source_points, reference.source_points)
        one = kelvane.kelvane(np.array(codes, dtype=dtype), _number_of_sources=1, _random_seed=1)
        one.reset(_source_points_pos=np.array(point, dtype=dtype))
        np.testing.assert_array_equal(one.source_points, point)
    sim = kelvane.kelvane(np.array([[-(2**31), 2**31 - 1]], dtype=np.int64), _number_of_sources=0)
    assert sim.x.shape == (2, 1)


def test_map_path_with_nul_names_no_file(write_map, capfd):
    # The C library would stop at the NUL and read map.csv.
    path = str(write_map("1,1\n1,1\n")) + "\0.other"
    with pytest.raises(RuntimeError, match=exactly("Could not open file")):
        kelvane.kelvane(path, _random_seed=1)
    assert capfd.readouterr().out == '\x1b[1;31mmap "map.csv\0.other" does not exist\x1b[0m\n'
