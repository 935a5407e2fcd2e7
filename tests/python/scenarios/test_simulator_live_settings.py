"""kelvane_lab._native.Simulator's cap, flow and fuel, set between steps: set before the first
step they give the history of a simulator built with them, a reset keeps them, a lower cap sends
later arrivals to free cells, a flow or a fuel of 0 stops the emission and raising it resumes
it, and values that cannot be right are refused, changing nothing."""

import re

import numpy as np
import pytest
from kelvane_lab._native import Simulator

from .scenario_support import SMALL_MAP

# Column k is source k: (8, 20) and (12, 28).
SOURCES = np.array([[8, 12], [20, 28]], dtype=np.int32)
SETTINGS = {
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
}


def simulator(**settings) -> Simulator:
    sim = Simulator(SMALL_MAP, **{**SETTINGS, **settings})
    sim.reset(7, SOURCES)
    return sim


def drift(sim: Simulator) -> None:
    sim.set_drift(np.full(SMALL_MAP.shape, 0.2), np.full(SMALL_MAP.shape, -0.1))


def test_the_settings_read_as_built():
    sim = simulator()
    assert (sim.cap, sim.flow, sim.fuel) == (3, 2.5, 400)
    for _ in range(3):
        sim.step()
    assert sim.fuel == 400 - (sim.released - 2)


@pytest.mark.parametrize(
    ("name", "value", "built_with"),
    [
        ("cap", 1, {"max_contamination_value": 1}),
        ("cap", 40, {"max_contamination_value": 40}),
        ("flow", 7.25, {"flow": 7.25}),
        ("flow", 0.0, {"flow": 0.0}),
        ("fuel", 37, {"source_fuel": 37}),
    ],
)
@pytest.mark.parametrize("before_the_reset", [False, True], ids=["after_reset", "before_reset"])
def test_set_before_the_first_step_gives_the_history_of_a_simulator_built_with_it(
    name, value, built_with, before_the_reset
):
    built = simulator(**built_with)
    sim = Simulator(SMALL_MAP, **SETTINGS)
    if before_the_reset:
        setattr(sim, name, value)
        sim.reset(7, SOURCES)
    else:
        sim.reset(7, SOURCES)
        setattr(sim, name, value)
    assert getattr(sim, name) == value
    drift(built)
    drift(sim)
    for _ in range(40):
        built.step()
        sim.step()
    np.testing.assert_array_equal(sim.positions, built.positions)
    np.testing.assert_array_equal(sim.density, built.density)


def test_a_lower_cap_sends_later_arrivals_to_free_cells():
    sim = simulator(flow=0.0, max_contamination_value=10)
    # Both particles into cell (8, 20), under a cap of 10.
    positions, ids = sim.take_particles([1])
    sim.put_particles(np.array([[8.5], [20.5]]), ids)
    assert sim.density[8, 20] == 2
    positions, ids = sim.take_particles([1])
    sim.cap = 1
    assert sim.density[8, 20] == 1
    sim.put_particles(positions, ids)
    assert sim.density[8, 20] == 1
    assert np.abs(sim.positions[:, 1] - [8.5, 20.5]).max() == 1.0
    # The normalized density divides by the cap in force.
    np.testing.assert_array_equal(sim.normalized_density(False), sim.density)


def test_a_flow_of_zero_stops_the_emission_and_a_new_flow_resumes_it():
    sim = simulator()
    drift(sim)
    for _ in range(10):
        sim.step()
    released = sim.released
    assert released > 40
    sim.flow = 0.0
    for _ in range(10):
        sim.step()
    assert sim.released == released
    sim.flow = 4.0
    sim.step()
    # Each source emits 4 from a remainder of at most 1 / dt left by the earlier steps.
    assert sim.released == released + 8
    assert sim.flow == 4.0


def test_a_fuel_of_zero_stops_the_emission_and_fuel_given_again_resumes_it():
    sim = simulator()
    drift(sim)
    sim.step()
    sim.fuel = 0
    released = sim.released
    for _ in range(5):
        sim.step()
    assert sim.released == released
    sim.fuel = 3
    sim.step()
    assert sim.released == released + 3
    assert sim.fuel == 0


def test_a_reset_keeps_what_was_set():
    sim = simulator()
    sim.cap, sim.flow, sim.fuel = 2, 1.5, 17
    sim.reset(3, SOURCES)
    assert (sim.cap, sim.flow, sim.fuel) == (2, 1.5, 17)


@pytest.mark.parametrize(
    ("name", "value", "error", "message"),
    [
        ("cap", 0, ValueError, "cap must be an integer from 1 to 2147483647, got 0"),
        ("cap", -2, ValueError, "cap must be an integer from 1 to 2147483647, got -2"),
        ("cap", 2**31, ValueError, "cap must be an integer from 1 to 2147483647, got 2147483648"),
        ("cap", 2**70, ValueError, "cap must fit in 64 bits, got 1180591620717411303424"),
        ("cap", 2.0, TypeError, "cap must be an integer, got float"),
        ("cap", "3", TypeError, "cap must be an integer, got str"),
        ("flow", -0.5, ValueError, "flow must be a finite number >= 0, got -0.5"),
        ("flow", float("nan"), ValueError, "flow must be a finite number >= 0, got nan"),
        ("flow", float("inf"), ValueError, "flow must be a finite number >= 0, got inf"),
        ("flow", "2", TypeError, "flow must be a real number, got str"),
        ("fuel", -1, ValueError, "fuel must be an integer from 0 to 2147483647, got -1"),
        ("fuel", 2**31, ValueError, "fuel must be an integer from 0 to 2147483647, got 2147483648"),
        ("fuel", 1.5, TypeError, "fuel must be an integer, got float"),
    ],
)
def test_values_that_cannot_be_right_are_refused_changing_nothing(name, value, error, message):
    sim = simulator()
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        setattr(sim, name, value)
    assert (sim.cap, sim.flow, sim.fuel) == (3, 2.5, 400)


def test_integer_like_values_are_taken():
    sim = simulator()
    sim.cap, sim.flow, sim.fuel = np.int64(4), np.float32(0.5), np.int32(9)
    assert (sim.cap, sim.flow, sim.fuel) == (4, 0.5, 9)
    sim.flow = 3
    assert sim.flow == 3.0
