"""Spill scenarios for analysts: one run, or a Monte-Carlo ensemble reduced to probability maps.

``run`` and ``ensemble`` return CF-1.8 and ACDD-1.3 xarray Datasets; ``write_run_outputs`` and
``write_ensemble_outputs`` write the files the ``kelvane`` command writes (NetCDF, PNG,
animation, JSON summary). Their settings are declared once (``RUN_SETTINGS``,
``ENSEMBLE_SETTINGS``), each with its default, unit, help text and check. Needs the analysis
extra: ``pip install '.[analysis]'``.
"""

from kelvane_lab.scenarios.ensemble import ensemble
from kelvane_lab.scenarios.members import plan_members
from kelvane_lab.scenarios.options import (
    ENSEMBLE_SETTINGS,
    RUN_SETTINGS,
    EnsembleOptions,
    RunOptions,
    Variation,
)
from kelvane_lab.scenarios.outputs import (
    ensemble_summary,
    run_summary,
    write_ensemble_outputs,
    write_run_outputs,
)
from kelvane_lab.scenarios.run import run
from kelvane_lab.scenarios.scenario import Scenario, ScenarioError

__all__ = [
    "ENSEMBLE_SETTINGS",
    "RUN_SETTINGS",
    "EnsembleOptions",
    "RunOptions",
    "Scenario",
    "ScenarioError",
    "Variation",
    "ensemble",
    "ensemble_summary",
    "plan_members",
    "run",
    "run_summary",
    "write_ensemble_outputs",
    "write_run_outputs",
]
