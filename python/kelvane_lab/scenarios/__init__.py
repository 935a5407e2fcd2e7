"""Spill scenarios for analysts: one run, or a Monte-Carlo ensemble reduced to probability maps.

``run`` and ``ensemble`` return CF-1.8 xarray Datasets; ``write_run_outputs`` and
``write_ensemble_outputs`` write the files the ``kelvane`` command writes (NetCDF, PNG,
animation, JSON summary). Needs the analysis extra: ``pip install 'kelvane[analysis]'``.
"""

from kelvane_lab.scenarios.ensemble import Variation, ensemble, ensemble_scenario, plan_members
from kelvane_lab.scenarios.outputs import (
    ensemble_summary,
    run_summary,
    write_ensemble_outputs,
    write_run_outputs,
)
from kelvane_lab.scenarios.run import run, run_scenario
from kelvane_lab.scenarios.scenario import Scenario, ScenarioError

__all__ = [
    "Scenario",
    "ScenarioError",
    "Variation",
    "ensemble",
    "ensemble_scenario",
    "ensemble_summary",
    "plan_members",
    "run",
    "run_scenario",
    "run_summary",
    "write_ensemble_outputs",
    "write_run_outputs",
]
