"""One seed, one history."""

import kelvane
import numpy as np

# An open map with a few non-visitable cells: particles leave at the edges, stop in front of
# code-0 cells and are sent on by the free-cell search.
CODES = np.ones((14, 17), dtype=np.int32)
CODES[4:7, 8] = 0
CODES[10, 2:6] = 0


def history(sim, steps, **reset_args):
    """Snapshot of the state after reset and after every step."""
    sim.reset(**reset_args)
    states = []
    for _ in range(steps + 1):
        states.append(
            {
                name: np.array(getattr(sim, name))
                for name in ("source_points", "contamination_position", "density", "u", "v")
            }
            | {"wind_speed": np.array(sim.wind_speed), "smoothed": sim.get_normalized_density()}
        )
        sim.step()
    return states


def assert_same(first, second):
    assert len(first) == len(second)
    for a, b in zip(first, second, strict=True):
        for name in a:
            np.testing.assert_array_equal(a[name], b[name], err_msg=name)


def positions(states):
    return [state["contamination_position"] for state in states]


def make(seed, **kwargs):
    return kelvane.kelvane(CODES, _random_seed=seed, _source_fuel=100000, **kwargs)


def test_same_seed_same_history():
    for kwargs in ({}, {"_triangular": True}):
        assert_same(history(make(21, **kwargs), 30), history(make(21, **kwargs), 30))


def test_different_seeds_differ():
    first, second = positions(history(make(21), 5)), positions(history(make(22), 5))
    assert not np.array_equal(first[0], second[0])
    assert not np.array_equal(first[-1], second[-1])


def test_reset_with_a_seed_repeats_the_episode():
    sim = make(5)
    first = history(sim, 20, _seed=9)
    second = history(sim, 20, _seed=9)
    assert_same(first, second)
    # the constructor's seed is the same engine start as reset's
    assert_same(first, history(make(9), 20))


def test_reset_without_seed_continues_the_engine():
    sim = make(5)
    first = positions(history(sim, 3))
    second = positions(history(sim, 3))
    assert not np.array_equal(first[-1], second[-1])
    # and a twin making the same calls follows the same path
    twin = make(5)
    np.testing.assert_array_equal(positions(history(twin, 3))[-1], first[-1])
    np.testing.assert_array_equal(positions(history(twin, 3))[-1], second[-1])
