"""The ensemble's reductions against each member run on its own: contamination probabilities,
first-arrival median and low percentile, and the coastal cells."""

import numpy as np
import pytest
from kelvane_lab.scenarios import Scenario, Variation, ensemble, plan_members, run
from kelvane_lab.scenarios.ensemble.reduction import coastal_cells
from kelvane_lab.scenarios.settings.scenario import load_scenario_map

from ..scenario_support import SMALL_SCENARIO, SMALL_SOURCES

STEPS = 40
MEMBERS = 6
OPTIONS = {
    "members": MEMBERS,
    "seed": 5,
    "steps": STEPS,
    "sources": SMALL_SOURCES,
    "kw_range": (0.2, 0.9),
    "gamma_range": (0.5, 1.5),
    "jitter": 2,
    "arrival_percentile": 25.0,
    **SMALL_SCENARIO,
}


def member_histories(small_map):
    """Each member's particle counts at every step, from its own run."""
    grid = load_scenario_map(small_map)
    base = Scenario(
        dt=1.0, kw=0.5, kc=1.0, gamma=1.0, flow=3.0, fuel=400, sources=tuple(SMALL_SOURCES)
    )
    variation = Variation(kw=(0.2, 0.9), gamma=(0.5, 1.5), jitter=2)
    plans = plan_members(grid, base, variation, MEMBERS, 5)
    return [run(small_map, plan, steps=STEPS, every=1)["particle_count"].values for plan in plans]


def test_probabilities_and_arrival_steps_match_the_members_runs(small_map):
    ds = ensemble(small_map, workers=2, **OPTIONS)
    histories = np.stack(member_histories(small_map)) > 0  # (member, step, row, col)
    ever = histories.any(axis=1)
    np.testing.assert_array_equal(ds["probability_any"].values, ever.mean(axis=0))
    np.testing.assert_array_equal(ds["probability_end"].values, histories[:, -1].mean(axis=0))
    np.testing.assert_array_equal(ds["members_reached"].values, ever.sum(axis=0))
    first = np.where(ever, histories.argmax(axis=1), -1)
    assert ever.any(axis=0).sum() > 100
    for r, c in zip(*np.nonzero(ever.any(axis=0)), strict=True):
        reached = first[:, r, c][first[:, r, c] >= 0]
        assert ds["arrival_median"].values[r, c] == np.median(reached)
        assert ds["arrival_low"].values[r, c] == pytest.approx(np.percentile(reached, 25.0))
    assert np.isnan(ds["arrival_median"].values[~ever.any(axis=0)]).all()
    coast = ds["coastal"].values == 1
    np.testing.assert_array_equal(
        ds["coast_probability"].values, ds["probability_any"].values[coast]
    )


def test_members_draw_their_parameters_within_the_ranges(small_map):
    ds = ensemble(small_map, workers=1, **OPTIONS)
    assert np.all((ds["member_kw"] >= 0.2) & (ds["member_kw"] <= 0.9))
    assert np.all((ds["member_gamma"] >= 0.5) & (ds["member_gamma"] <= 1.5))
    assert np.unique(ds["member_kw"].values).size == MEMBERS
    np.testing.assert_array_equal(ds["member_kc"].values, 1.0)
    moved = np.abs(ds["member_source_row"].values - np.array([8, 20]))
    assert moved.max() <= 2
    assert small_map[ds["member_source_row"].values, ds["member_source_col"].values].all()


@pytest.mark.parametrize(
    ("water", "coastal"),
    [
        # A lake in the middle: its border touches land, its centre does not.
        (
            [[0, 0, 0, 0, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 1, 1, 0], [0, 0, 0, 0, 0]],
            [[0, 0, 0, 0, 0], [0, 1, 1, 1, 0], [0, 1, 0, 1, 0], [0, 1, 1, 1, 0], [0, 0, 0, 0, 0]],
        ),
        # Open water: the map's edge is not land.
        ([[1, 1, 1], [1, 1, 1]], [[0, 0, 0], [0, 0, 0]]),
        # A rock touching only diagonally still makes the cell coastal.
        ([[0, 1, 1], [1, 1, 1], [1, 1, 1]], [[0, 1, 0], [1, 1, 0], [0, 0, 0]]),
    ],
)
def test_coastal_cells_are_water_with_land_among_the_eight_neighbours(water, coastal):
    result = coastal_cells(np.array(water, dtype=bool))
    np.testing.assert_array_equal(result, np.array(coastal, dtype=bool))
