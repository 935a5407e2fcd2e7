"""The module's surface: attributes, stub, defaults, argument passing and conversions."""

import ast
import copy
import pickle
from pathlib import Path

import kelvane
import numpy as np
import pytest

# The constructor arguments after the first one, with their defaults, in order.
CONSTRUCTOR_DEFAULTS = {
    "_dt": 10.0,
    "_kw": 0.5,
    "_kc": 1.0,
    "_gamma": 1.0,
    "_flow": 50.0,
    "_number_of_sources": 3,
    "_max_contamination_value": 5,
    "_source_fuel": 1000,
    "_random_seed": -1,
    "_triangular": False,
}
PROPERTIES = [
    "source_points",
    "contamination_position",
    "density",
    "x",
    "y",
    "u",
    "v",
    "wind_speed",
]
SEED_MESSAGE = "no seed specified (-1), using random seed\n"


def run(sim, steps):
    """Starts an episode and steps it; returns the particle positions as a copy."""
    sim.reset()
    for _ in range(steps):
        sim.step()
    return np.array(sim.contamination_position)


def test_module_attributes():
    assert kelvane.__version__ == "0.0.2"
    assert isinstance(kelvane.__version__, str)
    assert kelvane.__doc__ == "optional module docstring"
    assert [name for name in dir(kelvane) if not name.startswith("__")] == ["kelvane"]
    assert isinstance(kelvane.kelvane, type)


def test_class_surface():
    public = {name for name in dir(kelvane.kelvane) if not name.startswith("_")}
    assert public == {"step", "reset", "get_normalized_density", *PROPERTIES}
    sim = kelvane.kelvane(np.ones((3, 3), dtype=np.int32), _random_seed=1)
    with pytest.raises(AttributeError):
        sim.anything = 1
    with pytest.raises(TypeError):
        pickle.dumps(sim)
    with pytest.raises(TypeError):
        copy.copy(sim)


def _stub_class():
    stub = Path(kelvane.__file__).with_name("kelvane.pyi")
    assert stub.is_file(), "the type stub is installed beside the module"
    tree = ast.parse(stub.read_text())
    classes = [node for node in tree.body if isinstance(node, ast.ClassDef)]
    assert [c.name for c in classes] == ["kelvane"]
    return tree, classes[0]


def _signature(function):
    """Argument names (without self) and their defaults as Python values."""
    args = function.args.args[1:]
    defaults = [None] * (len(args) - len(function.args.defaults)) + [
        ast.literal_eval(d) for d in function.args.defaults
    ]
    return [a.arg for a in args], defaults


def test_stub_matches_interface():
    tree, cls = _stub_class()
    module_names = {
        target.id
        for node in tree.body
        if isinstance(node, ast.AnnAssign | ast.Assign)
        for target in ([node.target] if isinstance(node, ast.AnnAssign) else node.targets)
    }
    assert "__version__" in module_names
    assert ast.get_docstring(tree) == "optional module docstring"

    functions = [node for node in cls.body if isinstance(node, ast.FunctionDef)]
    inits = [f for f in functions if f.name == "__init__"]
    assert [_signature(f)[0][0] for f in inits] == ["_filepath", "base_matrix"]
    for init in inits:
        names, defaults = _signature(init)
        assert names[1:] == list(CONSTRUCTOR_DEFAULTS)
        assert defaults[1:] == list(CONSTRUCTOR_DEFAULTS.values())
        assert defaults[0] is None  # the map is required

    by_name = {f.name: f for f in functions if f.name != "__init__"}
    assert _signature(by_name["step"]) == ([], [])
    assert _signature(by_name["reset"]) == (["_seed", "_source_points_pos"], [-1, ...])
    assert _signature(by_name["get_normalized_density"]) == (["gaussian"], [True])
    properties = [
        f.name
        for f in functions
        if any(isinstance(d, ast.Name) and d.id == "property" for d in f.decorator_list)
    ]
    assert properties == PROPERTIES


def test_defaults_from_a_map_file(island, write_map, capfd, cell_counts):
    path = write_map(island)
    sim = kelvane.kelvane(str(path))
    assert capfd.readouterr().out == SEED_MESSAGE

    sim.reset()
    assert sim.source_points.shape == (2, 3)
    assert capfd.readouterr().out == ""
    # With dt 10 and flow 50 every source emits 50 particles per step (the accumulator runs
    # 50, 49, ..., 1) until the fuel of 1000 is spent; no particle can leave this map.
    for step in range(1, 9):
        sim.step()
        positions = sim.contamination_position
        assert positions.shape == (2, 3 + min(150 * step, 1000))
        cells = np.trunc(positions).astype(int)
        assert np.all(island[cells[0], cells[1]] == 1)
        density = sim.density
        np.testing.assert_array_equal(density, cell_counts(positions, 60, 60))
        # the block has room for every particle, so the cap of 5 is never exceeded
        assert density.max() <= 5
    assert capfd.readouterr().out == ""


def test_fixed_seed_prints_nothing(capfd):
    kelvane.kelvane(np.ones((4, 4), dtype=np.int32), _random_seed=0).reset()
    kelvane.kelvane(np.ones((4, 4), dtype=np.int32), _random_seed=-2).reset()
    assert capfd.readouterr().out == ""


def test_omitted_arguments_equal_documented_defaults(island):
    implicit = kelvane.kelvane(island, _random_seed=11)
    explicit = kelvane.kelvane(island, *{**CONSTRUCTOR_DEFAULTS, "_random_seed": 11}.values())
    np.testing.assert_array_equal(run(implicit, 8), run(explicit, 8))


@pytest.mark.parametrize(
    ("name", "value"),
    [
        ("_dt", 5.0),
        ("_kw", 0.25),
        ("_kc", 0.5),
        ("_gamma", 0.5),
        ("_flow", 40.0),
        ("_number_of_sources", 2),
        ("_max_contamination_value", 6),
        ("_source_fuel", 999),
        ("_triangular", True),
    ],
)
def test_each_default_matters(island, name, value):
    # Guards the test above: a different value of any one argument changes the history.
    reference = run(kelvane.kelvane(island, _random_seed=11), 8)
    changed = run(kelvane.kelvane(island, _random_seed=11, **{name: value}), 8)
    assert not np.array_equal(reference, changed)


def test_keyword_arguments_in_any_order(island, write_map):
    positional = run(kelvane.kelvane(island, 10.0, 0.5, 1.0, 1.0, 50.0, 2, 5, 1000, 7), 3)
    keywords = kelvane.kelvane(_random_seed=7, _number_of_sources=2, base_matrix=island)
    np.testing.assert_array_equal(run(keywords, 3), positional)
    from_file = kelvane.kelvane(
        _number_of_sources=2, _filepath=str(write_map(island)), _random_seed=7
    )
    np.testing.assert_array_equal(run(from_file, 3), positional)

    points = np.array([[21, 38], [25, 30]], dtype=np.int32)
    a = kelvane.kelvane(island, _number_of_sources=2, _random_seed=1)
    a.reset(_source_points_pos=points, _seed=3)
    b = kelvane.kelvane(island, _number_of_sources=2, _random_seed=1)
    b.reset(3, points)
    np.testing.assert_array_equal(a.source_points, points)
    np.testing.assert_array_equal(a.wind_speed, b.wind_speed)
    np.testing.assert_array_equal(a.u, b.u)


@pytest.mark.parametrize(
    "convert",
    [
        pytest.param(lambda m: m.astype(np.int64), id="int64"),
        pytest.param(lambda m: m.astype(np.float64), id="float64"),
        pytest.param(lambda m: m.astype(np.int16), id="int16"),
        pytest.param(lambda m: np.asfortranarray(m), id="fortran-int32"),
        pytest.param(lambda m: np.repeat(m, 2, axis=1)[:, ::2], id="strided-int32"),
        pytest.param(lambda m: m.tolist(), id="nested-list"),
    ],
)
def test_map_conversions(convert):
    codes = np.ones((7, 9), dtype=np.int32)
    codes[3, :5] = 0
    codes[:, 7] = 2
    reference = kelvane.kelvane(codes, _random_seed=5)
    converted = kelvane.kelvane(convert(codes), _random_seed=5)
    assert converted.x.shape == (9, 7)
    np.testing.assert_array_equal(run(converted, 4), run(reference, 4))
    np.testing.assert_array_equal(converted.density, reference.density)


def test_one_dimensional_map_is_a_column():
    sim = kelvane.kelvane(np.array([1, 1, 0, 1, 1]), _number_of_sources=1, _random_seed=1)
    assert sim.x.shape == (1, 5)  # (columns, rows)
    sim.reset(_source_points_pos=np.array([[3], [0]], dtype=np.int32))
    assert sim.density.shape == (5, 1)
    assert sim.density[3, 0] == 1
    with pytest.raises(RuntimeError, match=r"^bad source point position 2,0 is not visitable$"):
        sim.reset(_source_points_pos=np.array([[2], [0]], dtype=np.int32))


def test_str_and_bytes_paths(data_dir):
    # lines 1,0,1 and 0,1,0: 2 rows, 3 columns, visitable (0,0), (1,1), (0,2)
    path = data_dir / "grid_2x3.csv"
    points = np.array([[0, 1, 0], [0, 1, 2]], dtype=np.int32)
    for source in (str(path), bytes(path)):
        sim = kelvane.kelvane(source, _random_seed=3)
        assert sim.x.shape == (3, 2)
        sim.reset(_source_points_pos=points)
        np.testing.assert_array_equal(sim.density, [[1, 0, 1], [0, 1, 0]])


@pytest.mark.parametrize(
    "name", ["_number_of_sources", "_max_contamination_value", "_source_fuel", "_random_seed"]
)
def test_int_arguments_refuse_floats_and_overflow(name):
    codes = np.ones((4, 4), dtype=np.int32)
    with pytest.raises(TypeError):
        kelvane.kelvane(codes, **{name: 3.0})
    with pytest.raises(TypeError):
        kelvane.kelvane(codes, **{name: 2**31})


def test_bool_arguments_take_numpy_bools(island):
    sim = kelvane.kelvane(island, _random_seed=2, _triangular=np.bool_(True))
    reference = kelvane.kelvane(island, _random_seed=2, _triangular=True)
    np.testing.assert_array_equal(run(sim, 1), run(reference, 1))
    np.testing.assert_array_equal(
        sim.get_normalized_density(np.bool_(False)), sim.get_normalized_density(False)
    )
