"""What a run or an ensemble may ask of the machine: the bound on the particles a run can make
holds, and runs that would not fit in memory or would step for hours are refused before the
first step."""

import numpy as np
import pytest
from kelvane_lab.scenarios import ScenarioError, ensemble, run
from kelvane_lab.scenarios.settings import limits as budget
from kelvane_lab.scenarios.settings.scenario import Scenario

from ..scenario_support import SMALL_SOURCES


@pytest.mark.parametrize(
    "settings",
    [
        {"flow": 3.0, "fuel": 400},
        {"flow": 0.4, "fuel": 10_000, "dt": 3.0},
        {"flow": 50.0, "fuel": 10_000, "dt": 0.5},
        {"flow": 7.5, "fuel": 10_000, "dt": 20.0, "cap": 1},
        {"flow": 50.0, "fuel": 40},
    ],
)
def test_particles_stay_within_their_bound(small_map, settings):
    steps = 30
    ds = run(small_map, steps=steps, every=1, sources=SMALL_SOURCES, **settings)
    scenario = Scenario(sources=tuple(SMALL_SOURCES), **settings)
    bound = budget.particles_at_most(scenario, steps, scenario.flow)
    assert int(ds.particles.max()) <= bound


def test_a_run_that_does_not_fit_in_memory_is_refused_before_it_steps(small_map, monkeypatch):
    calls = []
    monkeypatch.setattr(budget, "physical_memory", lambda: 2_000_000)
    with pytest.raises(ScenarioError, match=r"keeps 1,002 snapshots of 30 x 40 cells") as info:
        run(small_map, steps=1000, every=1, progress=lambda *a: calls.append(a))
    assert "more than this machine's 2.0 MB of memory" in str(info.value)
    assert calls == []
    # The same run with fewer snapshots fits.
    ds = run(small_map, steps=1000, every=500)
    assert list(ds.step.values) == [0, 500, 1000]


def test_an_ensemble_beyond_its_bounds_is_refused(small_map, monkeypatch):
    with pytest.raises(ScenarioError, match="make 100,100,000 steps in all"):
        ensemble(small_map, members=100_000, steps=1001)
    monkeypatch.setattr(budget, "physical_memory", lambda: 10_000_000)
    with pytest.raises(ScenarioError, match="2 members at a time of up to 1,000,003 particles"):
        ensemble(small_map, members=2, workers=2, steps=1000, fuel=1_000_000, flow=1e6)


def test_a_long_run_on_forcing_is_refused_by_its_step_count():
    from kelvane_lab.scenarios.settings.options import ForcingOptions

    forcing = ForcingOptions(start="2026-03-01T00:00", duration="100000d", step="1s")
    with pytest.raises(ScenarioError, match="makes 8,640,000,000 steps, more than the 10,000,000"):
        forcing.window()
    assert ForcingOptions(start="2026-03-01T00:00", duration="2d", step="1h").window()[3] == 48
    assert np.isfinite(forcing.__class__(start="2026-03-01", duration="1h").window()[2])
