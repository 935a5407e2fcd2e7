"""kelvane_lab._native.Simulator, the scenario layer's simulator. On its own fields it gives the
kelvane module's history draw for draw. On a set drift, the simulator's own step runs under a
drift replaced between steps: given the drift of a kelvane simulator's currents and wind it
replays that simulator. Settings a drift would leave unused, and a drift set on the own fields,
are refused; arrays are checked on the way in and copied on the way out; threads take turns."""

import threading

import kelvane
import numpy as np
import pytest
from kelvane_lab._native import Simulator

SETTINGS = {
    "dt": 1.5,
    "gamma": 0.6,
    "flow": 2.5,
    "number_of_sources": 2,
    "max_contamination_value": 3,
    "source_fuel": 400,
    "random_seed": 11,
    "kw": 0.0,
    "kc": 1.0,
    "triangular": False,
    "drift": "set",
}
SOURCES = np.array([[5, 16], [5, 22]], dtype=np.int32)


def coast() -> np.ndarray:
    codes = np.ones((24, 30), dtype=np.int32)
    codes[8:14, 10:18] = 0
    codes[21:, :] = 0
    return codes


def test_replays_a_kelvane_simulator_given_its_currents_and_wind():
    kc, kw = 1.3, 0.7
    reference = kelvane.kelvane(
        coast(),
        _dt=SETTINGS["dt"],
        _kw=kw,
        _kc=kc,
        _gamma=SETTINGS["gamma"],
        _flow=SETTINGS["flow"],
        _number_of_sources=2,
        _max_contamination_value=3,
        _source_fuel=400,
        _random_seed=11,
        _triangular=False,
    )
    forced = Simulator(coast(), **SETTINGS)
    reference.reset(-1, SOURCES)
    forced.reset(-1, SOURCES)
    wind = np.asarray(reference.wind_speed)
    forced.set_drift(
        kc * np.asarray(reference.v).T + kw * wind[0], kc * np.asarray(reference.u).T + kw * wind[1]
    )
    for _ in range(40):
        reference.step()
        forced.step()
        np.testing.assert_array_equal(forced.positions, reference.contamination_position)
        np.testing.assert_array_equal(forced.density, reference.density)
    np.testing.assert_array_equal(
        forced.normalized_density(True), reference.get_normalized_density(True)
    )


@pytest.mark.parametrize(
    ("settings", "sources"),
    [
        ({"kw": 0.7, "kc": 1.3, "triangular": False, "random_seed": 11}, SOURCES),
        ({"kw": -0.4, "kc": 0.8, "triangular": True, "random_seed": 5}, np.zeros((0, 0), np.int32)),
    ],
)
def test_on_its_own_fields_gives_the_kelvane_history(settings, sources):
    common = {key: SETTINGS[key] for key in ("dt", "gamma", "flow", "max_contamination_value")}
    common.update(number_of_sources=2, source_fuel=400)
    reference = kelvane.kelvane(
        coast(),
        **{f"_{key}": value for key, value in {**common, **settings}.items()},
    )
    own = Simulator(coast(), **common, **settings, drift="own")
    reference.reset(3, sources)
    own.reset(3, sources)
    np.testing.assert_array_equal(own.source_points, reference.source_points)
    np.testing.assert_array_equal(own.wind, reference.wind_speed)
    np.testing.assert_array_equal(own.drift_row, np.asarray(reference.v).T)
    np.testing.assert_array_equal(own.drift_column, np.asarray(reference.u).T)
    first = np.full(24 * 30, np.iinfo(np.int32).max, dtype=np.int32)
    for step in range(1, 61):
        reference.step()
        own.step()
        np.testing.assert_array_equal(own.positions, reference.contamination_position)
        own.mark_arrivals(first, step)
    np.testing.assert_array_equal(own.density, reference.density)
    np.testing.assert_array_equal(
        own.normalized_density(True), reference.get_normalized_density(True)
    )
    assert own.released == own.particle_ids.max() + 1 > 100
    # Every cell a particle holds now was reached at some step.
    cells = np.trunc(own.positions).astype(np.intp)
    assert (first[cells[0] * 30 + cells[1]] <= 60).all()


@pytest.mark.parametrize(
    ("settings", "call", "error", "message"),
    [
        ({"drift": "own"}, "set_drift", RuntimeError, "drifts on its own fields"),
        ({"drift": "own"}, "interpolate", RuntimeError, "drifts on its own fields"),
        ({"kw": 0.03}, None, ValueError, r"a simulator on a set drift takes kc = 1, kw = 0"),
        ({"kc": 2.0}, None, ValueError, r"a simulator on a set drift takes kc = 1, kw = 0"),
        ({"triangular": True}, None, ValueError, r"kw = 0 and the cellular field"),
        ({"drift": "forcing"}, None, ValueError, "drift must be 'own' or 'set'"),
    ],
)
def test_what_would_go_unused_is_refused(settings, call, error, message):
    def use():
        sim = Simulator(coast(), **{**SETTINGS, **settings})
        sim.reset(-1, SOURCES)
        if call == "set_drift":
            sim.set_drift(np.zeros((24, 30)), np.zeros((24, 30)))
        elif call == "interpolate":
            sim.interpolate(0.5)

    with pytest.raises(error, match=message):
        use()


@pytest.mark.parametrize(
    ("row", "column", "message"),
    [
        (np.zeros((24, 29)), np.zeros((24, 30)), r"row must have the map's shape \(24, 30\)"),
        (np.zeros((24, 30)), np.zeros(720), r"column must have the map's shape"),
        (np.full((24, 30), np.nan), np.zeros((24, 30)), r"row drift of cell \(0, 0\) is not"),
    ],
)
def test_drifts_of_another_shape_or_not_finite_are_refused(row, column, message):
    forced = Simulator(coast(), **SETTINGS)
    forced.reset(-1, SOURCES)
    forced.set_drift(np.full((24, 30), 0.25), np.zeros((24, 30)))
    with pytest.raises(ValueError, match=message):
        forced.set_drift(row, column)
    assert (forced.drift_row == 0.25).all()


def test_records_are_interpolated_and_arrays_come_out_as_copies():
    forced = Simulator(coast(), **SETTINGS)
    forced.reset(-1, SOURCES)
    earlier = np.zeros((24, 30))
    later = np.arange(720, dtype=np.float64).reshape(24, 30)
    with pytest.raises(RuntimeError, match="no records to interpolate between"):
        forced.interpolate(0.5)
    forced.set_records(earlier, earlier, later, -later)
    forced.interpolate(0.25)
    np.testing.assert_array_equal(forced.drift_row, 0.25 * later)
    np.testing.assert_array_equal(forced.drift_column, -0.25 * later)
    held = forced.positions
    snapshot = held.copy()
    held[:] = -1.0
    np.testing.assert_array_equal(forced.positions, snapshot)
    forced.set_drift(np.full((24, 30), 0.5), np.zeros((24, 30)))
    forced.step()
    assert not np.array_equal(forced.positions, snapshot)
    with pytest.raises(ValueError, match=r"weight between two records must lie in 0\.\.1"):
        forced.interpolate(2.0)


def test_threads_stepping_one_instance_take_turns():
    forced = Simulator(coast(), **{**SETTINGS, "source_fuel": 2000})
    forced.reset(-1, SOURCES)
    forced.set_drift(np.full((24, 30), 0.1), np.full((24, 30), -0.1))

    def work():
        for _ in range(100):
            forced.step()
            forced.density  # noqa: B018 (a read between steps of the other thread)

    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    positions = forced.positions
    assert forced.density.sum() == positions.shape[1]
    cells = np.trunc(positions).astype(int)
    counts = np.zeros((24, 30), dtype=np.int64)
    np.add.at(counts, (cells[0], cells[1]), 1)
    np.testing.assert_array_equal(counts, forced.density)
