"""Ensembles are fixed by the master seed: the same arrays for any worker count, members seeded
from SeedSequence.spawn, more members leave the first ones unchanged."""

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.scenarios import Scenario, Variation, ensemble, plan_members
from kelvane_lab.scenarios.settings.scenario import load_scenario_map

from ..scenario_support import SMALL_SCENARIO, SMALL_SOURCES

OPTIONS = {
    "steps": 30,
    "sources": SMALL_SOURCES,
    "kc_range": (0.5, 1.5),
    "flow_range": (2.0, 4.0),
    "jitter": 1,
    **SMALL_SCENARIO,
}


@pytest.mark.parametrize("workers", [2, 3])
def test_worker_counts_give_identical_arrays(small_map, workers):
    # Two members per worker are in flight, so with several workers members finish out of
    # order; they are reduced in member order all the same.
    one = ensemble(small_map, members=7, seed=3, workers=1, **OPTIONS)
    many = ensemble(small_map, members=7, seed=3, workers=workers, **OPTIONS)
    xr.testing.assert_equal(one, many)
    assert one["probability_any"].values.max() > 0


def test_another_master_seed_gives_another_ensemble(small_map):
    first = ensemble(small_map, members=4, seed=3, workers=2, **OPTIONS)
    second = ensemble(small_map, members=4, seed=4, workers=2, **OPTIONS)
    assert not np.array_equal(first["member_seed"].values, second["member_seed"].values)
    assert not np.array_equal(first["probability_any"].values, second["probability_any"].values)


def test_member_seeds_come_from_seed_sequence_spawn(small_map):
    grid = load_scenario_map(small_map)
    plans = plan_members(grid, Scenario(), Variation(), 5, 42)
    children = np.random.SeedSequence(42).spawn(5)
    expected = [int(np.random.default_rng(child).integers(0, 2**31 - 1)) for child in children]
    assert [plan.seed for plan in plans] == expected
    assert len(set(expected)) == 5


def test_more_members_keep_the_first_members_plans(small_map):
    grid = load_scenario_map(small_map)
    base = Scenario(sources=tuple(SMALL_SOURCES))
    variation = Variation(kw=(0.1, 0.9), flow=(1.0, 5.0), jitter=2)
    assert (
        plan_members(grid, base, variation, 3, 9) == plan_members(grid, base, variation, 7, 9)[:3]
    )
