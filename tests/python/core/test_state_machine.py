"""Stateful property-based test: random sequences of construct, reset (valid and refused), step,
density reads and property reads, with the simulator's invariants checked after every call and
the whole history replayed on a fresh simulator, which must reproduce every array bit for bit.

The number of sequences and their length come from the Hypothesis profile (conftest.py)."""

import math

import kelvane
import numpy as np
from fuzz_support import PROPERTIES, CppOutput, attempt, check_state, expected_reset
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

SUITE = "state machine"
SEARCH_FAILED = "looked for too long"


def weighted(common, rare):
    """Mostly `common`, sometimes `rare`."""
    return st.one_of(common, common, common, rare)


MAPS = st.integers(1, 12).flatmap(
    lambda rows: st.integers(1, 12).flatmap(
        lambda cols: hnp.arrays(
            np.int32, (rows, cols), elements=st.sampled_from([1, 1, 1, 1, 1, 0, 0, 2])
        )
    )
)
# Sane ranges, and now and then an extreme value. A flow of 2.5e9 with a wide dispersion makes
# each source stall for 2^20 outside spawns per step: rare, and with few sources.
PARAMETERS = st.fixed_dictionaries(
    {
        "_dt": weighted(st.floats(0.1, 20), st.sampled_from([0.0, -0.0, -1.0, 1e3, 5e-324])),
        "_kw": weighted(st.floats(-2, 2), st.sampled_from([0.0, 50.0, -1e6])),
        "_kc": weighted(st.floats(-2, 2), st.sampled_from([0.0, 50.0, 1e300])),
        "_gamma": weighted(st.floats(0, 3), st.sampled_from([0.0, 10.0, 1e4, -2.0])),
        "_flow": weighted(st.floats(0, 20), st.sampled_from([0.0, -3.0, 1e4, 2.5e9])),
        "_number_of_sources": st.integers(0, 4),
        "_max_contamination_value": weighted(st.integers(1, 6), st.sampled_from([0, -1, 1000])),
        "_source_fuel": weighted(st.integers(0, 300), st.sampled_from([-1, 5000])),
        "_random_seed": st.integers(0, 2**31 - 1),
        "_triangular": st.booleans(),
    }
)


class SimulatorMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.held = []  # (property name, array, rows, columns)
        self.output = CppOutput()

    # Calls

    def call(self, operation, method, *args, **kwargs):
        """One checked call of a method of the simulator (or of the constructor), its C++ output
        captured; recorded for the replay."""
        function = kelvane.kelvane if method == "construct" else getattr(self.sim, method)
        with self.output.capture():
            outcome = attempt(SUITE, operation, function, *args, **kwargs)
        self.history.append((method, args, kwargs, outcome))
        return outcome

    def water(self):
        return list(zip(*np.nonzero(self.codes == 1), strict=True))

    def reset_with(self, points=None, **kwargs):
        if points is not None:
            kwargs["_source_points_pos"] = points
        before = {name: np.array(getattr(self.sim, name)) for name in PROPERTIES}
        outcome = self.call("reset", "reset", **kwargs)
        expected = expected_reset(points if points is not None else [], self.codes, self.sources)
        if expected is None:
            assert outcome.ok, outcome.error
            self.started = True
            if points is not None and np.size(points):
                np.testing.assert_array_equal(self.sim.source_points, points)
            np.testing.assert_array_equal(self.sim.contamination_position, self.sim.source_points)
        else:
            assert type(outcome.error) is expected[0], outcome
            assert str(outcome.error) == expected[1]
            if expected[1].startswith("bad source point"):
                assert self.output.text == expected[1] + "\n"  # printed, then raised
            for name, array in before.items():
                np.testing.assert_array_equal(getattr(self.sim, name), array, err_msg=name)

    # Rules

    @initialize(codes=MAPS, parameters=PARAMETERS)
    def start(self, codes, parameters):
        self.construct_simulator(codes, parameters)

    @rule(codes=MAPS, parameters=PARAMETERS)
    def construct(self, codes, parameters):
        self.construct_simulator(codes, parameters)

    def construct_simulator(self, codes, parameters):
        self.history = []
        outcome = self.call("construct", "construct", codes, **parameters)
        assert outcome.ok, outcome.error
        self.sim = outcome.value
        self.codes = codes
        self.parameters = parameters
        self.rows, self.cols = codes.shape
        self.sources = parameters["_number_of_sources"]
        self.cap = parameters["_max_contamination_value"]
        self.fuel = max(parameters["_source_fuel"], 0)
        self.started = False

    @rule(seed=st.one_of(st.just(-1), st.integers(0, 1000)))
    def reset_at_random(self, seed):
        self.reset_with(_seed=seed)

    @rule(data=st.data())
    def reset_on_water(self, data):
        water = self.water()
        if not water or not self.sources:
            self.reset_with()
            return
        cells = data.draw(st.lists(st.sampled_from(water), min_size=self.sources))
        points = np.array(cells[: self.sources], dtype=np.int32).T
        self.reset_with(np.asfortranarray(points) if len(cells) % 2 else points)

    @rule(
        kind=st.sampled_from(["shape", "transposed", "out of bounds", "land", "negative"]),
        data=st.data(),
    )
    def reset_refused(self, kind, data):
        n = self.sources
        if kind == "shape":
            shape = data.draw(st.tuples(st.integers(1, 4), st.integers(1, 5)))
            points = np.zeros(shape, dtype=np.int64)
        elif kind == "transposed":
            points = np.zeros((n, 2), dtype=np.int32)
        else:
            points = np.zeros((2, n), dtype=np.int32)
            if n:
                k = data.draw(st.integers(0, n - 1))
                land = list(zip(*np.nonzero(self.codes != 1), strict=True))
                if kind == "out of bounds":
                    points[:, k] = [data.draw(st.integers(0, self.rows + 3)), self.cols]
                elif kind == "land" and land:
                    points[:, k] = data.draw(st.sampled_from(land))
                elif kind == "negative":
                    points[data.draw(st.integers(0, 1)), k] = data.draw(st.integers(-(2**31), -1))
        self.reset_with(points)

    @rule(steps=st.integers(1, 5))
    def step(self, steps):
        for _ in range(steps):
            before = np.array(self.sim.density)
            particles = self.sim.contamination_position.shape[1]
            outcome = self.call("step", "step")
            if not self.started:
                assert str(outcome.error) == "Environment not initiated!"
                continue
            assert outcome.ok, outcome.error
            if SEARCH_FAILED not in self.output.text:
                # A particle enters a cell only below the cap; one that stays never adds to it.
                after = self.sim.density
                allowed = np.maximum(before, self.cap)
                assert np.all(after <= allowed), (before, after, self.cap)
            assert self.sim.contamination_position.shape[1] <= particles + self.fuel

    @rule(gaussian=st.booleans())
    def density(self, gaussian):
        outcome = self.call("density", "get_normalized_density", gaussian)
        assert outcome.ok, outcome.error

    @rule(name=st.sampled_from(list(PROPERTIES)))
    def hold(self, name):
        outcome = attempt(SUITE, "property", getattr, self.sim, name)
        assert outcome.ok, outcome.error
        self.held.append((name, outcome.value, self.rows, self.cols))

    @precondition(lambda self: len(self.history) > 1)
    @rule()
    def replay(self):
        # The same arguments and calls on a fresh simulator give the same arrays, bit for bit.
        twin = None
        for name, args, kwargs, outcome in self.history:
            function = kelvane.kelvane if name == "construct" else getattr(twin, name)
            with self.output.capture():
                again = attempt(SUITE, f"replay {name}", function, *args, **kwargs)
            if name == "construct":
                twin = again.value
            assert again.ok == outcome.ok, (name, outcome, again)
            assert str(again.error) == str(outcome.error)
            if outcome.ok and name == "get_normalized_density":
                assert again.value.tobytes() == outcome.value.tobytes()
        for name in PROPERTIES:
            mine, theirs = getattr(self.sim, name), getattr(twin, name)
            assert (mine.dtype, mine.shape) == (theirs.dtype, theirs.shape), name
            assert mine.tobytes(order="A") == theirs.tobytes(order="A"), name
        for gaussian in (False, True):
            mine = self.sim.get_normalized_density(gaussian)
            theirs = twin.get_normalized_density(gaussian)
            assert mine.tobytes() == theirs.tobytes()

    # Invariants

    @invariant()
    def arrays_are_consistent(self):
        arrays = check_state(
            SUITE,
            self.sim,
            self.rows,
            self.cols,
            self.sources,
            self.started,
            codes=self.codes,
            cap=self.cap,
        )
        if self.started:
            # one particle per source at the reset, then at most the fuel
            particles = arrays["contamination_position"].shape[1]
            assert particles <= self.sources + self.fuel

    @invariant()
    def held_arrays_stay_readable(self):
        for name, array, rows, cols in self.held:
            assert math.isfinite(array.sum()), name
            if name == "contamination_position" and array.size:
                assert np.all((array[0] > -1) & (array[0] < rows)), name
                assert np.all((array[1] > -1) & (array[1] < cols)), name
            elif name == "density":
                assert array.min(initial=0) >= 0


TestSimulatorMachine = SimulatorMachine.TestCase
