"""The eight read-only array properties: types, shapes, orientation, lifetimes."""

import gc

import kelvane
import numpy as np
import pytest
from conftest import PROPERTY_DTYPES as DTYPES


def read_all(sim):
    return {name: getattr(sim, name) for name in DTYPES}


def test_shapes_and_types_before_and_after_reset():
    # 3 rows, 4 columns, 2 sources
    sim = kelvane.kelvane(np.ones((3, 4), dtype=np.int32), _number_of_sources=2, _random_seed=4)
    before = {
        "source_points": (2, 2),
        "contamination_position": (0, 0),
        "density": (0, 0),
        "x": (4, 3),
        "y": (4, 3),
        "u": (0, 0),
        "v": (0, 0),
        "wind_speed": (0,),
    }
    after = {
        **before,
        "contamination_position": (2, 2),
        "density": (3, 4),
        "u": (4, 3),
        "v": (4, 3),
        "wind_speed": (2,),
    }
    for expected in (before, after):
        for name, array in read_all(sim).items():
            assert isinstance(array, np.ndarray), name
            assert array.dtype == DTYPES[name], name
            assert array.shape == expected[name], name
        sim.reset()


def test_arrays_are_column_major_views():
    sim = kelvane.kelvane(np.ones((3, 5), dtype=np.int32), _number_of_sources=2, _random_seed=4)
    sim.reset()
    for name, array in read_all(sim).items():
        item = array.itemsize
        if array.ndim == 2:
            assert array.strides == (item, item * array.shape[0]), name
            assert array.flags.f_contiguous, name
        else:
            assert array.strides == (item,), name
        assert not array.flags.owndata, name


def test_index_grids():
    sim = kelvane.kelvane(np.ones((3, 4), dtype=np.int32), _random_seed=1)
    columns, rows = np.meshgrid(np.arange(4), np.arange(3), indexing="ij")
    np.testing.assert_array_equal(sim.x, rows)  # x[i, j] == j
    np.testing.assert_array_equal(sim.y, columns)  # y[i, j] == i


def test_particles_and_counts_follow_the_map_orientation():
    codes = np.ones((5, 7), dtype=np.int32)
    sim = kelvane.kelvane(codes, _number_of_sources=3, _random_seed=1)
    points = np.array([[0, 4, 4], [6, 1, 1]], dtype=np.int32)  # (0, 6) and twice (4, 1)
    sim.reset(_source_points_pos=points)
    np.testing.assert_array_equal(sim.source_points, points)
    np.testing.assert_array_equal(sim.contamination_position, points.astype(np.float64))
    expected = np.zeros((5, 7), dtype=np.int32)
    expected[0, 6] = 1
    expected[4, 1] = 2
    np.testing.assert_array_equal(sim.density, expected)


def test_density_counts_truncated_positions(cell_counts):
    # An open map where particles leave at the edges while the sources keep emitting.
    sim = kelvane.kelvane(np.ones((9, 13), dtype=np.int32), _random_seed=8, _source_fuel=100000)
    sim.reset()
    for _ in range(25):
        sim.step()
        positions = sim.contamination_position
        density = sim.density
        assert density.sum() == positions.shape[1]
        np.testing.assert_array_equal(density, cell_counts(positions, 9, 13))


def test_current_field_is_indexed_column_then_row():
    # Triangular field around the single source at row 5, column 5 of a 12 x 14 map: each
    # interior cell is pushed away from the source along the axis of its larger distance d,
    # with magnitude d ** (1 - 1.2); border cells get no current.
    rows, cols = 12, 14
    sim = kelvane.kelvane(
        np.ones((rows, cols), dtype=np.int32),
        _number_of_sources=1,
        _random_seed=3,
        _triangular=True,
    )
    sim.reset(_source_points_pos=np.array([[5], [5]], dtype=np.int32))
    u = np.zeros((cols, rows))
    v = np.zeros((cols, rows))
    for c in range(1, cols - 1):
        for r in range(1, rows - 1):
            dr, dc = r - 5, c - 5
            if abs(dr) > abs(dc):
                v[c, r] = dr / abs(dr) ** 1.2
            elif dc != 0:
                u[c, r] = dc / abs(dc) ** 1.2
    # the source cell itself gets components drawn from {-1, 0, 1}
    assert sim.u[5, 5] in (-1.0, 0.0, 1.0)
    assert sim.v[5, 5] in (-1.0, 0.0, 1.0)
    u[5, 5], v[5, 5] = sim.u[5, 5], sim.v[5, 5]
    np.testing.assert_allclose(sim.u, u, rtol=1e-14)
    np.testing.assert_allclose(sim.v, v, rtol=1e-14)
    assert sim.u[9, 5] == pytest.approx(0.757858283255)  # cell (row 5, column 9)
    assert sim.v[6, 9] == pytest.approx(0.757858283255)  # cell (row 9, column 6)


@pytest.mark.parametrize("name", list(DTYPES))
def test_properties_are_read_only(name):
    sim = kelvane.kelvane(np.ones((4, 4), dtype=np.int32), _number_of_sources=2, _random_seed=1)
    sim.reset()
    array = getattr(sim, name)
    before = array.copy()
    with pytest.raises(ValueError, match="read-only"):
        array[...] = 7
    with pytest.raises(ValueError, match="WRITEABLE"):
        array.flags.writeable = True
    with pytest.raises(AttributeError):
        setattr(sim, name, before)
    np.testing.assert_array_equal(getattr(sim, name), before)


def churn():
    """Allocates and frees simulator storage, so that freed blocks get reused."""
    for seed in range(3):
        other = kelvane.kelvane(np.ones((20, 20), dtype=np.int32), _random_seed=seed)
        other.reset()
        for _ in range(5):
            other.step()
        del other
    gc.collect()


def test_arrays_outlive_the_simulator():
    sim = kelvane.kelvane(np.ones((6, 8), dtype=np.int32), _random_seed=5)
    sim.reset()
    for _ in range(3):
        sim.step()
    arrays = read_all(sim)
    copies = {name: array.copy() for name, array in arrays.items()}
    grid = kelvane.kelvane(np.ones((3, 4), dtype=np.int32), _random_seed=1).x
    del sim
    gc.collect()
    churn()
    for name, array in arrays.items():
        np.testing.assert_array_equal(array, copies[name], err_msg=name)
    np.testing.assert_array_equal(grid, np.tile(np.arange(3), (4, 1)))


def test_arrays_held_across_steps_and_resets():
    rows, cols = 8, 10
    sim = kelvane.kelvane(
        np.ones((rows, cols), dtype=np.int32), _random_seed=6, _source_fuel=100000
    )
    held = []
    for episode in range(4):
        # sources near the edges, so that many particles leave the map
        points = np.array([[episode, 7, 3], [2, cols - 1 - episode, 3]], dtype=np.int32)
        sim.reset(_source_points_pos=points)
        # a fresh read shows the new episode
        np.testing.assert_array_equal(sim.contamination_position, points.astype(np.float64))
        density = sim.density
        for _ in range(15):
            sim.step()
            held.append(read_all(sim))
            # the count grid keeps its storage during an episode: an earlier array is live
            np.testing.assert_array_equal(density, sim.density)
            assert sim.density.sum() == sim.contamination_position.shape[1]
    churn()
    # Every array taken on the way still reads sound data: positions inside the map, counts,
    # currents and wind in their ranges, the index grids unchanged.
    for arrays in held:
        positions = arrays["contamination_position"]
        assert np.all((positions[0] > -1) & (positions[0] < rows))
        assert np.all((positions[1] > -1) & (positions[1] < cols))
        assert arrays["density"].min() >= 0
        assert np.all(np.abs(arrays["u"]) <= 1)
        assert np.all(np.abs(arrays["v"]) <= 1)
        assert np.all(np.abs(arrays["wind_speed"]) <= 1)
        sources = arrays["source_points"]
        assert np.all((sources >= 0) & (sources < [[rows], [cols]]))
        np.testing.assert_array_equal(arrays["x"], np.tile(np.arange(rows), (cols, 1)))
        np.testing.assert_array_equal(arrays["y"], np.tile(np.arange(cols), (rows, 1)).T)


def test_reset_leaves_held_fields_as_they_were():
    # reset writes its grids into their old blocks only when no array holds them: an array
    # taken before keeps showing its own episode, and a reset into the old blocks gives the
    # same fields as the first time.
    sim = kelvane.kelvane(np.ones((9, 7), dtype=np.int32), _random_seed=8)
    names = ("u", "v", "density")
    sim.reset(_seed=1)
    held = {name: getattr(sim, name) for name in names}
    first = {name: array.copy() for name, array in held.items()}
    sim.reset(_seed=2)
    for name in names:
        np.testing.assert_array_equal(held[name], first[name], err_msg=name)
    assert not np.array_equal(sim.u, first["u"])
    del held
    gc.collect()
    for seed in (3, 1):
        sim.reset(_seed=seed)
    for name in names:
        np.testing.assert_array_equal(getattr(sim, name), first[name], err_msg=name)
