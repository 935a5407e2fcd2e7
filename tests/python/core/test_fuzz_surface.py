"""Fuzzing the module's surface: map files, arrays of every kind, extreme parameters, source
points, seeds and call sequences. Every call returns or raises one of the allowed exceptions with
a message; where the outcome is defined (docs/simulator-api.md) it is checked against a reference
computed here, and the arrays a simulator shows stay consistent after every call.

The number of examples comes from the Hypothesis profile (conftest.py, HYPOTHESIS_PROFILE)."""

import gc
import math
import tempfile
from pathlib import Path

import kelvane
import numpy as np
from fuzz_support import PROPERTIES, as_int_matrix, attempt, check_state, expected_reset
from hypothesis import given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

SUITE = "fuzz"
INT32 = (-(2**31), 2**31 - 1)

# Sized so that a step stays short even when every spawn lands outside the map: at most a few
# sources, a few steps and a bounded fuel.
SMALL_CODES = st.integers(1, 6).flatmap(
    lambda rows: st.integers(1, 6).flatmap(
        lambda cols: hnp.arrays(np.int32, (rows, cols), elements=st.sampled_from([0, 1, 1, 1, 2]))
    )
)

EXTREME_FLOATS = [
    0.0,
    -0.0,
    5e-324,
    -5e-324,
    1e-300,
    1e-8,
    0.5,
    1.0,
    3.0,
    10.0,
    -1.0,
    -3.0,
    1e6,
    2.5e9,
    -2.5e9,
    1e300,
    -1e300,
    1.7976931348623157e308,
    -1.7976931348623157e308,
    math.inf,
    -math.inf,
    math.nan,
]
COEFFICIENTS = st.one_of(st.sampled_from(EXTREME_FLOATS), st.floats())
BEYOND_INT32 = [2**31, -(2**31) - 1, 2**32, 2**63, -(2**63), 2**64]
SOURCE_COUNTS = st.one_of(st.integers(-3, 3), st.sampled_from([INT32[0], *BEYOND_INT32]))
CAPS = st.one_of(st.integers(-2, 6), st.sampled_from([*INT32, *BEYOND_INT32]))
# A fuel above a few thousand could be emitted in one step; keep it bounded.
FUELS = st.one_of(st.integers(-5, 5000), st.sampled_from([INT32[0], 5000, *BEYOND_INT32]))
SEEDS = st.one_of(st.integers(0, 50), st.sampled_from([-1, *INT32, -2, *BEYOND_INT32]))

_files = tempfile.TemporaryDirectory(prefix="kelvane-fuzz-")


def write_file(content: bytes) -> Path:
    """Writes the map file of an example (the constructor reads it whole), under a directory
    removed at the end of the session."""
    path = Path(_files.name) / "map.csv"
    path.write_bytes(content)
    return path


def construct(*args, **kwargs):
    return attempt(SUITE, "construct", kelvane.kelvane, *args, **kwargs)


def shape_of(sim):
    """(rows, columns) of the simulator's map, from the index grid."""
    columns, rows = sim.x.shape
    return rows, columns


def run_episode(sim, codes, sources, cap, steps, source_points=None):
    """Resets (at random, or with the given points), steps and checks the arrays after each
    call; returns whether the reset succeeded."""
    rows, cols = shape_of(sim)
    check_state(SUITE, sim, rows, cols, sources, started=False, codes=codes, cap=cap)
    if source_points is None:
        reset = attempt(SUITE, "reset", sim.reset)
    else:
        reset = attempt(SUITE, "reset", sim.reset, _source_points_pos=source_points)
    if not reset.ok:
        refused = attempt(SUITE, "step", sim.step)
        assert str(refused.error) == "Environment not initiated!"
        return False
    for _ in range(steps):
        stepped = attempt(SUITE, "step", sim.step)
        assert stepped.ok, stepped.error
        check_state(SUITE, sim, rows, cols, sources, started=True, codes=codes, cap=cap)
    return True


def probe_codes(sim, codes, cells):
    """Puts the single source on each given cell: accepted exactly on code-1 cells."""
    for r, c in cells:
        outcome = attempt(SUITE, "reset", sim.reset, _source_points_pos=np.array([[r], [c]]))
        if codes[r, c] == 1:
            assert outcome.ok, (r, c, outcome.error)
        else:
            assert str(outcome.error) == f"bad source point position {r},{c} is not visitable"


# Map files


@given(content=st.binary(max_size=600), sources=st.integers(0, 3))
def test_map_file_of_any_bytes(content, sources):
    path = write_file(content)
    sim = construct(str(path), _number_of_sources=sources, _random_seed=1, _source_fuel=200)
    if sim.ok:
        run_episode(sim.value, None, sources, None, steps=2)


@st.composite
def map_texts(draw):
    """A map file (separator, line ends, blank lines, signs, leading zeros, any int codes), its
    codes and the outcome: None when it must be read, else the message of its refusal, or ...
    when the text was then mutated and may be read or refused."""
    rows, cols = draw(st.integers(1, 6)), draw(st.integers(1, 6))
    codes = draw(
        hnp.arrays(
            np.int64,
            (rows, cols),
            elements=st.one_of(st.sampled_from([0, 1, 1, 1, 2, -1]), st.integers(*INT32)),
        )
    )
    delimiter = draw(st.sampled_from([",", ";", " "]))
    newline = draw(st.sampled_from(["\n", "\r\n"]))
    lines = []
    for r in range(rows):
        fields = []
        for v in codes[r]:
            sign = "+" if v >= 0 and draw(st.booleans()) else ""
            zeros = "0" * draw(st.integers(0, 2)) if delimiter != " " else ""
            fields.append(f"{sign}{zeros}{v}" if v >= 0 else f"-{zeros}{-v}")
        line = delimiter.join(fields)
        # a single-column file needs a trailing separator on its first line
        if (r == 0 and cols == 1) or draw(st.booleans()):
            line += delimiter
        lines.append(line)
        if draw(st.integers(0, 3)) == 0:
            lines.append(draw(st.sampled_from(["", " ", "\t", ",,", ";", "\r"])))
    text = newline.join(lines) + draw(st.sampled_from(["", newline, newline * 2]))
    outcome = None
    if text.startswith(lines[0] + "\r") and lines[0].endswith(delimiter):
        # The CR after a trailing separator counts as one more field of the first line.
        outcome = f"map line 1 has {cols} values, expected {cols + 1}"
    mutations = draw(st.lists(st.tuples(st.integers(0, 10**6), st.sampled_from(MUTATIONS))))
    for position, mutation in mutations:
        text = mutation(text, position % (len(text) + 1))
    return text, codes, ... if mutations else outcome


MUTATIONS = [
    lambda t, i: t[:i] + t[i + 1 :],  # drop a character
    lambda t, i: t[:i] + "," + t[i:],
    lambda t, i: t[:i] + ";" + t[i:],
    lambda t, i: t[:i] + " " + t[i:],
    lambda t, i: t[:i] + "\n" + t[i:],
    lambda t, i: t[:i] + "\r" + t[i:],
    lambda t, i: t[:i] + "-" + t[i:],
    lambda t, i: t[:i] + "7" + t[i:],
    lambda t, i: t[:i] + "x" + t[i:],
    lambda t, i: t[:i] + "99999999999" + t[i:],
    lambda t, i: t[:i] + "2147483648," + t[i:],
    lambda t, i: t[:i] + "\x00" + t[i:],
    lambda t, i: t[:i] + t[i:] * 2,
]


@given(example=map_texts(), sources=st.integers(1, 2))
def test_map_file_text(example, sources):
    text, codes, expected = example
    rows, cols = codes.shape
    path = write_file(text.encode())
    sim = construct(str(path), _number_of_sources=sources, _random_seed=2, _source_fuel=100)
    if expected is ...:
        if sim.ok:
            run_episode(sim.value, None, sources, None, steps=1)
        return
    if expected is not None:
        assert str(sim.error) == expected, (text, sim)
        return
    assert sim.ok, (text, sim.error)
    sim = sim.value
    assert shape_of(sim) == (rows, cols)
    random_reset = run_episode(sim, codes, sources, 5, steps=1)
    assert random_reset == bool(np.any(codes == 1))
    if sources == 1:
        probe_codes(sim, codes, [(r, c) for r in range(rows) for c in range(cols)][:6])


# Names relative to the working directory, without "/": no device file or directory elsewhere.
@given(name=st.text(st.characters(exclude_characters="/"), max_size=12), nul=st.booleans())
def test_map_file_paths(name, nul):
    # A path that names no readable file is refused; one that names a map is read.
    target = write_file(b"1,1\n1,0\n")
    path = str(target) + "\x00" + name if nul else name
    sim = construct(path, _random_seed=1)
    if "\x00" in path:
        assert not sim.ok, "a path with a NUL character names no file"
    elif sim.ok:
        assert Path(name).is_file()


# Arrays as maps

DTYPES = [
    np.bool_,
    np.int8,
    np.int16,
    np.int32,
    np.int64,
    np.uint8,
    np.uint16,
    np.uint32,
    np.uint64,
    np.float16,
    np.float32,
    np.float64,
    np.complex64,
    np.complex128,
    np.object_,
    np.dtype("U3"),
    np.dtype("S3"),
]
SHAPES = st.one_of(
    st.sampled_from([(0, 0), (0, 4), (4, 0), (1, 5), (5, 1), (6,), (0,), (), (2, 2, 2)]),
    hnp.array_shapes(min_dims=1, max_dims=3, min_side=0, max_side=7),
)


def elements(dtype):
    """Mostly the codes 0, 1 and 2, then anything the dtype holds."""
    dtype = np.dtype(dtype)
    common = st.sampled_from([0, 1, 1, 1, 2])
    if dtype.kind == "O":
        anything = st.one_of(
            st.integers(), st.floats(), st.none(), st.text(max_size=2), st.complex_numbers()
        )
    elif dtype.kind == "U":
        return st.sampled_from(["1", "0", "2", "-1", "x", "", "1.5"])
    elif dtype.kind == "S":
        return st.sampled_from([b"1", b"0", b"2", b"x", b""])
    else:
        anything = hnp.from_dtype(dtype)
    if dtype.kind == "b":
        return anything
    return st.one_of(common, common, anything)


@st.composite
def code_arrays(draw):
    """An array of any dtype, shape and memory layout."""
    dtype = np.dtype(draw(st.sampled_from(DTYPES)))
    shape = draw(SHAPES)
    layout = draw(st.sampled_from(["C", "F", "strided", "transposed", "reversed", "list"]))
    if layout == "transposed":
        shape = shape[::-1]
    array = draw(hnp.arrays(dtype, shape, elements=elements(dtype)))
    if layout == "F":
        return np.asfortranarray(array)
    if layout == "strided" and array.ndim >= 1:
        return np.repeat(array, 2, axis=-1)[..., ::2]
    if layout == "transposed":
        return array.T
    if layout == "reversed" and array.ndim >= 1:
        return array[::-1]
    if layout == "list" and dtype.kind in "biuf":
        return array.tolist()
    return array


@given(array=code_arrays(), sources=st.integers(0, 2))
def test_map_arrays(array, sources):
    expected = as_int_matrix(array)
    sim = construct(array, _number_of_sources=sources, _random_seed=3, _source_fuel=100)
    if expected is None:
        assert isinstance(sim.error, TypeError), sim
        assert "incompatible constructor arguments" in str(sim.error)
        return
    assert sim.ok, sim.error
    sim = sim.value
    rows, cols = expected.shape
    assert shape_of(sim) == (rows, cols)
    random_reset = run_episode(sim, expected, sources, 5, steps=2)
    assert random_reset == (sources == 0 or bool(np.any(expected == 1)))
    if sources == 1:
        probe_codes(sim, expected, [(r, c) for r in range(rows) for c in range(cols)][:6])


# Parameters


def expected_construction(dt, kw, kc, gamma, flow, sources, cap, fuel, seed):
    """None when the constructor must succeed, else the exception type and message start."""
    if any(not INT32[0] <= v <= INT32[1] for v in (sources, cap, fuel, seed)):
        return TypeError, "__init__(): incompatible constructor arguments"
    for name, value in (("_dt", dt), ("_kw", kw), ("_kc", kc), ("_gamma", gamma), ("_flow", flow)):
        if not math.isfinite(value):
            return RuntimeError, f"{name} must be a finite number, got "
    if sources < 0:
        return RuntimeError, f"number of sources must not be negative, got {sources}"
    return None


@given(
    codes=SMALL_CODES,
    coefficients=st.tuples(*[COEFFICIENTS] * 5),
    sources=SOURCE_COUNTS,
    cap=CAPS,
    fuel=FUELS,
    seed=SEEDS,
    triangular=st.booleans(),
    steps=st.integers(0, 2),
)
def test_parameters(codes, coefficients, sources, cap, fuel, seed, triangular, steps):
    dt, kw, kc, gamma, flow = coefficients
    expected = expected_construction(dt, kw, kc, gamma, flow, sources, cap, fuel, seed)
    sim = construct(codes, dt, kw, kc, gamma, flow, sources, cap, fuel, seed, triangular)
    if expected is not None:
        assert type(sim.error) is expected[0], sim
        assert str(sim.error).startswith(expected[1]), sim.error
        return
    assert sim.ok, sim.error
    started = run_episode(sim.value, codes, sources, cap, steps)
    assert started == (sources == 0 or bool(np.any(codes == 1)))


ODD_VALUES = [
    None,
    "1",
    b"1",
    "",
    1.5,
    -0.0,
    2**70,
    -(2**70),
    10**400,
    [],
    [1],
    {},
    (),
    object(),
    complex(1, 1),
    np.float32(1.5),
    np.int64(2**40),
    np.int8(-3),
    np.uint64(2**64 - 1),
    np.bool_(True),
    np.array(1.0),
    np.array([1, 2]),
    True,
    math.nan,
]
ARGUMENTS = [
    "_dt",
    "_kw",
    "_kc",
    "_gamma",
    "_flow",
    "_number_of_sources",
    "_max_contamination_value",
    "_source_fuel",
    "_random_seed",
    "_triangular",
]


@given(
    replaced=st.dictionaries(st.sampled_from(ARGUMENTS), st.sampled_from(ODD_VALUES), max_size=3),
    by_keyword=st.booleans(),
)
def test_argument_types(replaced, by_keyword):
    # Any Python object for any argument: refused with TypeError or RuntimeError, or taken.
    arguments = dict(
        zip(ARGUMENTS, [1.0, 0.5, 1.0, 1.0, 5.0, 1, 5, 50, 4, False], strict=True), **replaced
    )
    codes = np.ones((3, 4), dtype=np.int32)
    if by_keyword:
        sim = construct(codes, **arguments)
    else:
        sim = construct(codes, *arguments.values())
    if sim.ok:
        sources = sim.value.source_points.shape[1]
        run_episode(sim.value, codes, sources, None, steps=1)


# Source points and seeds

POINT_DTYPES = [np.int8, np.int32, np.int64, np.uint32, np.uint64, np.float32, np.float64, np.bool_]


@st.composite
def source_point_arrays(draw, rows, cols, sources):
    dtype = np.dtype(draw(st.sampled_from(POINT_DTYPES)))
    shape = draw(
        st.one_of(
            st.just((2, sources)),
            st.just((2, sources)),
            st.sampled_from([(sources, 2), (0, 0), (2, 0), (0, 2), (2,), (3, sources)]),
            hnp.array_shapes(min_dims=1, max_dims=3, min_side=0, max_side=4),
        )
    )
    inside = st.integers(0, max(rows, cols) - 1)
    anything = hnp.from_dtype(dtype)
    values = st.one_of(inside, inside, inside, st.sampled_from([-1, rows, cols, 2**31]), anything)
    if dtype.kind == "b":
        values = anything
    elif dtype.kind in "iu":
        info = np.iinfo(dtype)
        values = values.filter(lambda v: info.min <= v <= info.max)
    array = draw(hnp.arrays(dtype, shape, elements=values))
    if draw(st.booleans()) and array.ndim == 2:
        array = np.asfortranarray(array)
    return array


@given(
    codes=SMALL_CODES,
    sources=st.integers(0, 3),
    data=st.data(),
    seed=SEEDS,
    keyword=st.booleans(),
)
def test_source_points_and_seeds(codes, sources, data, seed, keyword):
    rows, cols = codes.shape
    sim = construct(codes, _number_of_sources=sources, _random_seed=5, _source_fuel=30)
    assert sim.ok, sim.error
    sim = sim.value
    # an episode runs first, so that a refused reset has something to keep
    if np.any(codes == 1):
        assert attempt(SUITE, "reset", sim.reset).ok
        assert attempt(SUITE, "step", sim.step).ok
    started = np.any(codes == 1)
    before = {name: np.array(getattr(sim, name)) for name in PROPERTIES}

    points = data.draw(source_point_arrays(rows, cols, sources), label="points")
    expected = expected_reset(points, codes, sources)
    if not INT32[0] <= seed <= INT32[1]:
        expected = TypeError, None
    if keyword:
        outcome = attempt(SUITE, "reset", sim.reset, _seed=seed, _source_points_pos=points)
    else:
        outcome = attempt(SUITE, "reset", sim.reset, seed, points)
    if expected is None:
        assert outcome.ok, outcome.error
        given_points = as_int_matrix(points)
        if given_points.size:
            np.testing.assert_array_equal(sim.source_points, given_points)
        np.testing.assert_array_equal(sim.contamination_position, sim.source_points)
        started = True
    else:
        assert type(outcome.error) is expected[0], outcome
        if expected[1] is not None:
            assert str(outcome.error) == expected[1]
        # a refused reset leaves the episode as it was
        for name, array in before.items():
            np.testing.assert_array_equal(getattr(sim, name), array, err_msg=name)
    stepped = attempt(SUITE, "step", sim.step)
    assert stepped.ok == bool(started), stepped
    check_state(SUITE, sim, rows, cols, sources, started=bool(started), codes=codes, cap=5)


# Call sequences and held arrays

CALLS = st.sampled_from(
    [
        "step",
        "step",
        "reset",
        "reset-seed",
        "reset-given",
        "reset-bad-shape",
        "reset-out-of-bounds",
        "reset-on-land",
        "density",
        "hold",
        "hold",
    ]
)


def churn():
    """Allocates and frees simulator storage, so that freed blocks get reused."""
    other = kelvane.kelvane(np.ones((9, 9), dtype=np.int32), _random_seed=1, _source_fuel=300)
    other.reset()
    for _ in range(3):
        other.step()
    del other
    gc.collect()


@given(
    codes=SMALL_CODES,
    sources=st.integers(0, 3),
    cap=st.integers(1, 4),
    gamma=st.sampled_from([0.0, 0.3, 1.0, 4.0]),
    calls=st.lists(CALLS, max_size=14),
    seed=st.integers(0, 2**31 - 1),
)
def test_call_sequences_and_held_arrays(codes, sources, cap, gamma, calls, seed):
    rows, cols = codes.shape
    sim = construct(codes, 1.0, 0.5, 1.0, gamma, 3.0, sources, cap, 60, seed, bool(seed % 2)).value
    water = list(zip(*np.nonzero(codes == 1), strict=True))
    land = list(zip(*np.nonzero(codes != 1), strict=True))
    started = False
    held = []
    for number, call in enumerate(calls):
        pick = (seed + number) % 1000
        if call == "step":
            outcome = attempt(SUITE, "step", sim.step)
            assert outcome.ok == started, outcome
        elif call == "density":
            assert attempt(SUITE, "density", sim.get_normalized_density, pick % 2 == 0).ok
        elif call == "hold":
            name = list(PROPERTIES)[pick % len(PROPERTIES)]
            held.append((name, getattr(sim, name)))
        else:
            points = None
            if call == "reset-given" and water and sources:
                points = np.array([water[(pick + k) % len(water)] for k in range(sources)]).T
            elif call == "reset-bad-shape":
                points = np.zeros((sources + 1, 2), dtype=np.int32)
            elif call == "reset-out-of-bounds" and sources:
                points = np.full((2, sources), max(rows, cols), dtype=np.int64)
            elif call == "reset-on-land" and land and sources:
                points = np.array([land[pick % len(land)]] * sources).T
            kwargs = {"_seed": pick} if call == "reset-seed" else {}
            if points is not None:
                kwargs["_source_points_pos"] = points
            outcome = attempt(SUITE, "reset", sim.reset, **kwargs)
            expected = expected_reset(points if points is not None else [], codes, sources)
            assert outcome.ok == (expected is None), (call, outcome, expected)
            started = started or outcome.ok
        check_state(SUITE, sim, rows, cols, sources, started, codes=codes, cap=cap)
        for name, array in held:
            # an array shows values the member held at some time: sound ones
            assert np.isfinite(array.sum())
            if name == "contamination_position" and array.size:
                assert np.all((array[0] > -1) & (array[0] < rows))
                assert np.all((array[1] > -1) & (array[1] < cols))
            elif name == "density":
                assert np.all(array >= 0)

    # The held arrays keep their storage after the simulator is gone.
    held.extend((name, getattr(sim, name)) for name in PROPERTIES)
    copies = [array.copy() for _, array in held]
    del sim
    gc.collect()
    churn()
    for (name, array), copy in zip(held, copies, strict=True):
        np.testing.assert_array_equal(array, copy, err_msg=name)
        assert not array.flags.writeable
