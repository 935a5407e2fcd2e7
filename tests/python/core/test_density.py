"""get_normalized_density against a reference computed here from the counts and the map."""

import gc
import math

import kelvane
import numpy as np
import pytest


def kernel():
    """5 x 5 Gaussian weights with sigma 1, not rescaled: w(a, b) = exp(-d^2 / 2) / (2 pi)."""
    weights = np.empty((5, 5))
    for a in range(5):
        for b in range(5):
            d = math.sqrt((a - 2) ** 2 + (b - 2) ** 2)
            weights[a, b] = math.exp(-(d * d) / 2.0) / (math.pi * 2.0)
    return weights


def reference(codes, density, cap, gaussian):
    """Counts over the cap on visitable cells; smoothed, a weighted mean over the neighbours in
    rows 2..R-3 and columns 2..C-2 whose code is non-zero."""
    rows, cols = codes.shape
    weights = kernel()
    result = np.zeros((rows, cols))
    for r, c in zip(*np.nonzero(codes == 1), strict=True):
        if not gaussian:
            result[r, c] = density[r, c] / cap
            continue
        total = weights.sum()
        acc = 0.0
        for a in range(5):
            for b in range(5):
                rn, cn = r + a - 2, c + b - 2
                if 2 <= rn <= rows - 3 and 2 <= cn <= cols - 2 and codes[rn, cn] != 0:
                    acc += density[rn, cn] * weights[a, b] / cap
                else:
                    total -= weights[a, b]
        result[r, c] = acc / total
    return result


def single_particle(row, col):
    """All-ones 10 x 10 map, cap 5, one source particle at (row, col), no step."""
    sim = kelvane.kelvane(
        np.ones((10, 10), dtype=np.int32),
        _number_of_sources=1,
        _max_contamination_value=5,
        _random_seed=1,
    )
    sim.reset(_source_points_pos=np.array([[row], [col]], dtype=np.int32))
    return sim


def test_kernel_reference_values():
    weights = kernel()
    assert weights[2, 2] == 0.15915494309189535
    assert weights[2, 3] == pytest.approx(0.0965323526301, abs=1e-13)
    assert weights[4, 4] == pytest.approx(0.00291502446503, abs=1e-14)
    assert weights.sum() == pytest.approx(0.981814761054, abs=1e-12)


@pytest.mark.parametrize("cell", [(5, 5), (5, 8), (1, 5), (2, 2), (7, 1), (8, 8), (0, 0), (9, 9)])
def test_single_particle(cell):
    sim = single_particle(*cell)
    codes = np.ones((10, 10), dtype=np.int32)
    counts = np.zeros((10, 10))
    counts[cell] = 1
    smoothed = sim.get_normalized_density()
    np.testing.assert_allclose(smoothed, reference(codes, counts, 5, True), rtol=1e-12, atol=1e-18)
    np.testing.assert_array_equal(sim.get_normalized_density(True), smoothed)
    np.testing.assert_array_equal(sim.get_normalized_density(False), counts / 5)


def test_single_particle_documented_values():
    centre = single_particle(5, 5).get_normalized_density()
    assert centre[5, 5] == pytest.approx(0.2 * 0.159154943 / 0.981814761, rel=1e-8)
    assert centre[5, 5] == pytest.approx(0.032421, abs=5e-7)

    # column 9 never contributes, so (5, 9) keeps only the weights of columns 7 and 8
    near_edge = single_particle(5, 8).get_normalized_density()
    assert near_edge[5, 8] == pytest.approx(0.046229, abs=5e-7)
    assert near_edge[5, 9] == pytest.approx(0.065834, abs=5e-7)

    # row 1 never contributes
    np.testing.assert_array_equal(single_particle(1, 5).get_normalized_density(), 0.0)


def test_mixed_codes_after_steps():
    # codes 0, 1 and 2 on a non-square map: non-zero neighbours contribute, code-0 neighbours
    # leave the denominator, only code-1 cells get a value
    rows, cols = 11, 13
    codes = np.random.default_rng(0).choice([0, 1, 1, 1, 2], size=(rows, cols)).astype(np.int32)
    sim = kelvane.kelvane(codes, _max_contamination_value=4, _random_seed=3, _source_fuel=5000)
    sim.reset()
    seen_non_visitable = False
    for _ in range(6):
        sim.step()
        density = sim.density.copy()
        seen_non_visitable |= bool(density[codes != 1].any())
        for gaussian in (False, True):
            np.testing.assert_allclose(
                sim.get_normalized_density(gaussian),
                reference(codes, density, 4, gaussian),
                rtol=1e-12,
                atol=1e-18,
            )
    # spawns may sit on code-2 cells; the case is part of what the test covers
    assert seen_non_visitable


@pytest.mark.parametrize("gaussian", [False, True])
def test_before_first_reset(gaussian):
    sim = kelvane.kelvane(np.ones((6, 7), dtype=np.int32), _random_seed=1)
    result = sim.get_normalized_density(gaussian)
    assert result.dtype == np.float64
    assert result.shape == (6, 7)
    np.testing.assert_array_equal(result, 0.0)


def test_results_are_independent_arrays():
    sim = single_particle(5, 5)
    first = sim.get_normalized_density()
    second = sim.get_normalized_density()
    expected = second.copy()
    assert first.flags.writeable
    assert first.shape == (10, 10)
    first[...] = 7.0
    np.testing.assert_array_equal(second, expected)
    np.testing.assert_array_equal(sim.get_normalized_density(), expected)
    assert sim.density.sum() == 1
    del sim
    gc.collect()
    np.testing.assert_array_equal(second, expected)
