"""Spill scenarios for analysts: one run, or a Monte-Carlo ensemble reduced to probability maps.

``run`` and ``ensemble`` return CF-1.11 and ACDD-1.3 xarray Datasets; ``write_run_outputs`` and
``write_ensemble_outputs`` write the files the ``kelvane`` command writes (NetCDF, PNG,
animation, JSON summary). Their settings are declared once (``RUN_SETTINGS``,
``ENSEMBLE_SETTINGS``), each with its default, unit, help text, check and the kinds of run it
applies to. Needs the analysis extra: ``pip install '.[analysis]'``.

The package is laid out by job: ``settings/`` (the declarations, the scenario, the run, ensemble
and forcing options, the limits), ``drift`` (what the particles drift on: the simulator's own
fields or forcing files), ``simulator`` (the simulator at work), ``run`` (the one run loop),
``ensemble/`` (plan, member, backends, reduction) and ``outputs/`` (the CF table, the run's
record, the ensemble's Dataset, the file writers, GIS files, plots and trajectories).
"""

from kelvane_lab.scenarios.ensemble import ensemble, plan_members
from kelvane_lab.scenarios.outputs.writers import (
    ensemble_summary,
    run_summary,
    write_ensemble_outputs,
    write_run_outputs,
)
from kelvane_lab.scenarios.run import run
from kelvane_lab.scenarios.settings.options import (
    ENSEMBLE_SETTINGS,
    RUN_SETTINGS,
    EnsembleOptions,
    RunOptions,
    Variation,
)
from kelvane_lab.scenarios.settings.scenario import Scenario, ScenarioError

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
