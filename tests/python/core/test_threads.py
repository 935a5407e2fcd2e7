"""Use from several threads: separate instances in parallel, one instance serialised."""

import threading

import kelvane
import numpy as np

CODES = np.ones((12, 15), dtype=np.int32)
CODES[5, 3:9] = 0
JOIN_TIMEOUT = 60.0


def make(seed):
    return kelvane.kelvane(CODES, _random_seed=seed, _source_fuel=100000)


def run(sim, steps):
    sim.reset()
    for _ in range(steps):
        sim.step()
    return np.array(sim.contamination_position), np.array(sim.density)


def start_all(targets):
    """Runs the targets on threads; returns the exceptions they raised."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # reported to the test below
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(t,), daemon=True) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(JOIN_TIMEOUT)
    assert not any(thread.is_alive() for thread in threads), "a thread did not finish"
    return errors


def test_separate_instances_in_parallel():
    seeds = (31, 32)
    results = {}

    def work(seed):
        return lambda: results.__setitem__(seed, run(make(seed), 150))

    assert start_all([work(seed) for seed in seeds]) == []
    for seed in seeds:
        alone = run(make(seed), 150)
        for got, expected in zip(results[seed], alone, strict=True):
            np.testing.assert_array_equal(got, expected)


def test_reads_do_not_disturb_steps_on_the_same_instance():
    sim = make(41)
    sim.reset()
    done = threading.Event()

    def stepper():
        try:
            for _ in range(150):
                sim.step()
        finally:
            done.set()

    def reader():
        while not done.is_set():
            assert sim.density.shape == (12, 15)
            assert sim.contamination_position.shape[0] == 2
            assert sim.get_normalized_density().shape == (12, 15)
            sim.get_normalized_density(False)
            _ = sim.u.sum() + sim.v.sum() + sim.x.sum() + sim.y.sum()
            _ = sim.source_points.sum() + sim.wind_speed.sum()

    assert start_all([stepper, reader]) == []
    expected_positions, expected_density = run(make(41), 150)
    np.testing.assert_array_equal(sim.contamination_position, expected_positions)
    np.testing.assert_array_equal(sim.density, expected_density)


def test_hammering_one_instance(cell_counts, capfd):
    codes = np.ones((40, 40), dtype=np.int32)
    sim = kelvane.kelvane(codes, _number_of_sources=6, _random_seed=51, _source_fuel=10**9)
    sim.reset()

    def stepper():
        for _ in range(200):
            sim.step()

    def resetter():
        for seed in range(50):
            sim.reset(_seed=seed)
            sim.step()

    def reader():
        # contamination_position and density are live views of blocks that step writes in
        # place: reading their contents while another thread steps would race with the step.
        # Their reads here take the views (under the instance's lock) and look at the shapes;
        # the counts themselves are read through get_normalized_density, which copies them
        # under the lock.
        for _ in range(200):
            assert sim.contamination_position.shape[0] == 2
            assert sim.density.shape == (40, 40)
            assert sim.get_normalized_density(False).min() >= 0
            sim.get_normalized_density(True)
            _ = sim.wind_speed.copy(), sim.u.copy(), sim.source_points.copy()

    assert start_all([stepper, stepper, resetter, reader]) == []
    positions = sim.contamination_position
    assert sim.density.sum() == positions.shape[1]
    np.testing.assert_array_equal(sim.density, cell_counts(positions, 40, 40))
    # counts and positions never disagreed on the way
    assert "something weird happened" not in capfd.readouterr().out
    sim.step()  # still usable
