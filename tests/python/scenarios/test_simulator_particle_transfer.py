"""kelvane_lab._native.Simulator.take_particles and put_particles: particles taken out between
steps leave with their positions, ids and counts, the others keep their order; put back they are
counted again, a full cell sending them through the free-cell search; arguments that cannot be
right are refused, changing nothing; any mix of takes, puts, steps and caps keeps the
simulator's invariants."""

import numpy as np
import pytest
from kelvane_lab._native import Simulator

from .scenario_support import SMALL_MAP

# Column k is source k: (8, 20) and (12, 28).
SOURCES = np.array([[8, 12], [20, 28]], dtype=np.int32)


def running(steps: int = 30, **settings) -> Simulator:
    sim = Simulator(
        SMALL_MAP,
        **{
            "dt": 1.0,
            "kw": 0.0,
            "kc": 1.0,
            "gamma": 0.8,
            "flow": 2.5,
            "number_of_sources": 2,
            "max_contamination_value": 3,
            "source_fuel": 400,
            "random_seed": 7,
            "triangular": False,
            "drift": "set",
            **settings,
        },
    )
    sim.reset(-1, SOURCES)
    sim.set_drift(np.full(SMALL_MAP.shape, 0.2), np.full(SMALL_MAP.shape, -0.1))
    for _ in range(steps):
        sim.step()
    return sim


def assert_invariants(sim: Simulator) -> None:
    positions, ids = sim.positions, sim.particle_ids
    assert positions.shape == (2, ids.size)
    assert sim.stopped.shape == ids.shape
    rows, cols = SMALL_MAP.shape
    assert ((positions[0] > -1) & (positions[0] < rows)).all()
    assert ((positions[1] > -1) & (positions[1] < cols)).all()
    counts = np.zeros(SMALL_MAP.shape, dtype=np.int64)
    np.add.at(counts, tuple(np.trunc(positions).astype(np.intp)), 1)
    np.testing.assert_array_equal(counts, sim.density)
    assert np.unique(ids).size == ids.size
    assert ((ids >= 0) & (ids < sim.released)).all()


def by_id(sim: Simulator) -> dict[int, tuple[float, float]]:
    return {int(i): (p[0], p[1]) for i, p in zip(sim.particle_ids, sim.positions.T, strict=True)}


@pytest.mark.parametrize(
    "which",
    [
        lambda n: [],
        lambda n: [0],
        lambda n: [n - 1],
        lambda n: list(range(n)),
        lambda n: [1, 2, 7, n // 2, n - 2],
    ],
    ids=["none", "first", "last", "all", "several"],
)
def test_take_then_put_back_restores_the_counts_and_positions(which):
    sim = running()
    positions, ids, density = sim.positions, sim.particle_ids, sim.density
    everyone = by_id(sim)
    assert ids.size > 20
    indices = which(ids.size)

    taken_positions, taken_ids = sim.take_particles(indices)
    assert taken_positions.dtype == np.float64
    assert taken_ids.dtype == np.int64
    np.testing.assert_array_equal(taken_positions, positions[:, indices].reshape(2, -1))
    np.testing.assert_array_equal(taken_ids, ids[indices])
    kept = np.setdiff1d(np.arange(ids.size), indices)
    np.testing.assert_array_equal(sim.positions, positions[:, kept])
    np.testing.assert_array_equal(sim.particle_ids, ids[kept])
    assert sim.density.sum() == density.sum() - len(indices)
    assert_invariants(sim)

    sim.put_particles(taken_positions, taken_ids)
    assert_invariants(sim)
    np.testing.assert_array_equal(sim.density, density)
    assert by_id(sim) == everyone
    np.testing.assert_array_equal(sim.particle_ids[kept.size :], taken_ids)
    assert not sim.stopped[kept.size :].any()


def test_taking_the_last_particle_and_putting_it_back_leaves_the_history_as_it_was():
    # No draw on either side and the particles' order as it was: the twins step alike.
    sim, twin = running(), running()
    last = sim.positions.shape[1] - 1
    sim.put_particles(*sim.take_particles([last]))
    for _ in range(20):
        sim.step()
        twin.step()
    np.testing.assert_array_equal(sim.positions, twin.positions)
    np.testing.assert_array_equal(sim.particle_ids, twin.particle_ids)


def test_a_particle_put_on_a_full_cell_lands_on_a_free_cell_of_the_nearest_ring():
    sim = running(steps=0, max_contamination_value=1, flow=0.0)
    # Particle 0 sits on its source, cell (8, 20), full at a cap of 1; particle 1 joins it.
    np.testing.assert_array_equal(sim.positions[:, 0], [8, 20])
    _, ids = sim.take_particles([1])
    sim.put_particles(np.array([[8.5], [20.5]]), ids)
    assert_invariants(sim)
    assert sim.density[8, 20] == 1
    assert np.abs(sim.positions[:, 1] - [8.5, 20.5]).max() == 1.0


def test_arrays_handed_out_are_copies():
    sim = running()
    before = sim.positions
    snapshot = before.copy()
    positions, ids = sim.take_particles([0, 1])
    np.testing.assert_array_equal(positions, snapshot[:, :2])
    positions[:] = -5.0
    ids[:] = -1
    assert (sim.positions >= -1).all()
    assert (sim.particle_ids >= 0).all()
    sim.step()
    np.testing.assert_array_equal(before, snapshot)


# Each refusal, made on a simulator 30 steps in; "N" stands for its number of particles, "HELD"
# for an id one of them holds, "NEXT" for the first id never released.
@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (("take", [-1]), ValueError, r"indices: -1 \(at 0\) is not the index of one of the"),
        (("take", [0, "N"]), ValueError, r"indices: \d+ \(at 1\) is not the index"),
        (("take", [2, 2]), ValueError, "indices must be strictly increasing: 2"),
        (("take", [3, 1]), ValueError, r"indices must be strictly increasing: 1 \(at 1\)"),
        (("take", [0.5]), ValueError, "indices must hold integers, got dtype float64"),
        (("take", [[1]]), ValueError, "indices must be a 1-D array, got 2 dimensions"),
        (("put", [[4.5, 4.5]], [0]), ValueError, "positions must have 2 rows"),
        (("put", [4.5, 4.5], [0]), ValueError, "positions must be a 2-D array"),
        (("put", [["a"], ["b"]], [0]), ValueError, "positions must hold numbers"),
        (("put", [[4.5], [4.5]], [0, 1]), ValueError, "ids must hold one id per position"),
        (("put", [[-1.0], [4.5]], [0]), ValueError, r"particle 0 at \(-1, 4\.5\) lies outside"),
        (("put", [[30.0], [4.5]], [0]), ValueError, "lies outside the 30 x 40 map"),
        (("put", [[np.nan], [4.5]], [0]), ValueError, r"at \(nan, 4\.5\) lies outside"),
        (("put", [[12.5], [16.5]], [0]), ValueError, r"is on cell \(12, 16\) of code 0"),
        (("put", [[4.5], [4.5]], [-3]), ValueError, r"ids: -3 \(at 0\) is negative"),
        (("put", [[4.5], [4.5]], ["NEXT"]), ValueError, "was never released in this episode"),
        (("put", [[4.5, 4.5], [4.5, 4.5]], [0, 0]), ValueError, "ids: 0 .* is given twice"),
        (("put", [[4.5], [4.5]], ["HELD"]), ValueError, "is held by a particle of the simulation"),
        (("put", [[4.5], [4.5]], [0.0]), ValueError, "ids must hold integers"),
    ],
)
def test_bad_arguments_are_refused_changing_nothing(call, error, message):
    sim = running()
    positions, ids, density = sim.positions, sim.particle_ids, sim.density
    stand_ins = {"N": ids.size, "HELD": int(ids[1]), "NEXT": sim.released}
    kind, *arguments = call
    arguments = [[stand_ins.get(v, v) if isinstance(v, str) else v for v in a] for a in arguments]
    method = sim.take_particles if kind == "take" else sim.put_particles
    with pytest.raises(error, match=message):
        method(*arguments)
    np.testing.assert_array_equal(sim.positions, positions)
    np.testing.assert_array_equal(sim.particle_ids, ids)
    np.testing.assert_array_equal(sim.density, density)


def test_before_a_reset_there_is_nothing_to_take_or_put():
    sim = Simulator(
        SMALL_MAP,
        dt=1.0,
        kw=0.0,
        kc=1.0,
        gamma=0.8,
        flow=2.5,
        number_of_sources=2,
        max_contamination_value=3,
        source_fuel=400,
        random_seed=7,
        triangular=False,
        drift="set",
    )
    with pytest.raises(RuntimeError, match=r"take_particles: no episode yet \(reset"):
        sim.take_particles([])
    with pytest.raises(RuntimeError, match=r"put_particles: no episode yet \(reset"):
        sim.put_particles(np.empty((2, 0)), [])


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_any_mix_of_takes_puts_steps_and_caps_keeps_the_invariants(seed):
    rng = np.random.default_rng(seed)
    sim = running(steps=5)
    held: dict[int, np.ndarray] = {}
    for _ in range(60):
        what = rng.integers(4)
        if what == 0:
            n = sim.positions.shape[1]
            positions, ids = sim.take_particles(np.flatnonzero(rng.random(n) < 0.25))
            held.update(zip(ids.tolist(), positions.T, strict=True))
        elif what == 1 and held:
            chosen = [i for i in held if rng.random() < 0.5]
            # Back where they were, or near the first source, where cells fill.
            where = []
            for i in chosen:
                position = held.pop(i)
                elsewhere = rng.integers([5, 18], [10, 23]) + 0.5
                where.append(position if rng.random() < 0.5 else elsewhere)
            sim.put_particles(np.array(where).reshape(-1, 2).T, np.array(chosen, dtype=np.int64))
        elif what == 2:
            sim.step()
        else:
            sim.cap = int(rng.integers(1, 4))
        assert_invariants(sim)
        assert not set(held) & set(sim.particle_ids.tolist())
