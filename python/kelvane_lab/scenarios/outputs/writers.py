"""Writing a run's or an ensemble's outputs into a directory, all or nothing.

The files are written into a fresh directory beside the target (``.NAME.partial-XXXXXXXX``) and
renamed onto it only when every file is complete, so a failure or an interrupt leaves no
directory that looks like a finished result; one run at a time writes a directory, and what a
killed run leaves the next one cleans (``kelvane_lab.scenarios.outputs.folders``).
"""

from __future__ import annotations

import json
from collections.abc import Hashable
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.scenarios.outputs.cf import mark_gridded
from kelvane_lab.scenarios.outputs.clock import Clock, clock_of, iso_utc, nanoseconds
from kelvane_lab.scenarios.outputs.folders import FolderClaim, staged_directory
from kelvane_lab.scenarios.settings.scenario import ScenarioError

if TYPE_CHECKING:
    import xarray as xr

__all__ = [
    "ensemble_summary",
    "run_summary",
    "staged_directory",
    "write_ensemble_outputs",
    "write_netcdf",
    "write_run_outputs",
]


def _write_report(directory: Path) -> None:
    from kelvane_lab.report import ReportError, write_report

    try:
        write_report(directory)
    except ReportError as error:
        raise ScenarioError(str(error)) from None


def write_netcdf(ds: xr.Dataset, path: Path) -> None:
    """NetCDF-4 with the grids compressed; times as float64 in CF time units (the CF data
    types stop at 32-bit integers); every grid of a georeferenced map names the grid mapping
    ``crs`` (``kelvane_lab.scenarios.outputs.cf.mark_gridded``)."""
    ds = mark_gridded(ds.copy())
    encoding: dict[Hashable, dict[str, object]] = {
        name: {"zlib": True, "complevel": 4}
        for name, variable in ds.data_vars.items()
        if variable.ndim >= 2
    }
    for name, variable in ds.variables.items():
        if variable.dtype.kind == "M":
            encoded = encoding.setdefault(name, {})
            encoded["dtype"] = "float64"
            # Times that count from a stated reference (hours since the first release).
            if "units" in variable.encoding:
                encoded["units"] = variable.encoding["units"]
    # The grid's coordinates, their cell edges and the grid mapping have no missing values, and
    # the edges and the mapping belong to the variables that name them (no coordinates of
    # their own).
    for name in ("lat", "lon", "depth", "lat_bnds", "lon_bnds"):
        if name in ds.variables:
            encoding.setdefault(name, {})["_FillValue"] = None
    for name in ("lat_bnds", "lon_bnds", "crs"):
        if name in ds.variables:
            ds[name].encoding["coordinates"] = None
    ds.to_netcdf(path, engine="netcdf4", encoding=encoding)


def _plain(value):
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, np.ndarray):
        return value.tolist()
    return value


def run_summary(ds: xr.Dataset) -> dict[str, object]:
    """The run's figures for summary.json and the command's report; a run on forcing adds what
    forcing it used (files, variables, coverage) and its physical settings."""
    last = ds.isel(step=-1)
    water = int((ds["cell_code"].values == 1).sum())
    counts = last["particle_count"].values
    contaminated = int((counts > 0).sum())
    reached = int(np.isfinite(ds["arrival_step"].values).sum())
    summary: dict[str, object] = {
        "area": ds.attrs["title"].split(":")[0],
        "map": ds.attrs["map"],
        "map_cells": [ds.sizes["row"], ds.sizes["col"]],
        "water_cells": water,
        "steps": int(ds.attrs["steps"]),
        "snapshots": ds.sizes["step"],
        # A run of releases has a source per particle: each start cell is named once.
        "sources": [
            list(cell)
            for cell in dict.fromkeys(
                (int(r), int(c))
                for r, c in zip(ds["source_row"].values, ds["source_col"].values, strict=True)
            )
        ]
        if "releases" in ds.attrs
        else [
            [int(r), int(c)]
            for r, c in zip(ds["source_row"].values, ds["source_col"].values, strict=True)
        ],
        **({"releases": ds.attrs["releases"]} if "releases" in ds.attrs else {}),
        "wind": [float(w) for w in ds["wind"].values],
        "particles_in_flight": int(last["particles"]),
        "cells_contaminated_at_end": contaminated,
        "share_of_water_contaminated_at_end": contaminated / max(water, 1),
        "cells_ever_contaminated": reached,
        "most_particles_in_one_cell": int(counts.max(initial=0)),
        "steps_per_second": float(ds.attrs["steps_per_second"]),
        "simulator_messages": ds.attrs["simulator_messages"],
        "parameters": {
            key: _plain(ds.attrs[key])
            for key in (
                "dt",
                "kw",
                "kc",
                "gamma",
                "flow",
                "number_of_sources",
                "max_contamination_value",
                "source_fuel",
                "random_seed",
                "reset_seed",
                "triangular",
                "every",
            )
        },
    }
    clock = clock_of(ds)
    if clock is not None:
        end = nanoseconds(ds["time"].values[-1])
        summary["first_release"] = clock.release_iso
        summary["end_utc"] = iso_utc(end)
        hours = float((end - clock.release) / np.timedelta64(1, "h"))
        if clock.backward:
            summary["direction"] = "backward"
            summary["end_hours_before_release"] = -hours
        else:
            summary["end_hours_after_release"] = hours
    if "forcing" in ds.attrs:
        summary["forcing"] = _forcing_summary(ds)
    if "oil_released" in ds.variables:
        from kelvane_lab.oil.outputs import budget_summary

        summary["oil"] = budget_summary(ds)
    return summary


# What a run on forcing records of its forcing, as the summary states it.
FORCING_KEYS = (
    "forcing",
    "start",
    "duration_seconds",
    "step_seconds",
    "windage",
    "current_factor",
    "diffusivity_m2_s",
    "release_rate_per_hour",
    "land_treatment",
    # Said of backward runs only.
    "direction",
    "earliest_time",
)
FORCING_FIELD_KEYS = ("files", "variables", "time_coverage", "lat_coverage", "lon_coverage")


# Stated of a forcing with forecast members: how many, and the one a run drifted on.
FORECAST_KEYS = ("forecast_members", "forecast_member")


def _forcing_summary(ds: xr.Dataset) -> dict[str, object]:
    # An oil spill's release is its amount's, not a rate of particles.
    out: dict[str, object] = {key: _plain(ds.attrs[key]) for key in FORCING_KEYS if key in ds.attrs}
    for name in ("currents", "winds", "stokes"):
        if ds.attrs.get(f"{name}_files", "none") != "none":
            field = {key: ds.attrs[f"{name}_{key}"] for key in FORCING_FIELD_KEYS}
            field.update(
                {
                    key: _plain(ds.attrs[f"{name}_{key}"])
                    for key in FORECAST_KEYS
                    if f"{name}_{key}" in ds.attrs
                }
            )
            out[name] = field
    if "forecast_member_rule" in ds.attrs:
        out["forecast_member_rule"] = ds.attrs["forecast_member_rule"]
    return out


def ensemble_summary(ds: xr.Dataset, *, top: int = 10) -> dict[str, object]:
    """The ensemble's figures for summary.json and the command's report; an ensemble on forcing
    adds the forcing, the ranges its members draw from and how they take forecast members."""
    members = int(ds.attrs["members"])
    coast = ds["coast_probability"].values
    clock = clock_of(ds)
    order = np.lexsort((np.arange(coast.size), -coast))[:top]
    hottest = []
    for k in order:
        if coast[k] <= 0:
            break
        r, c = int(ds["coast_row"].values[k]), int(ds["coast_col"].values[k])
        entry: dict[str, object] = {"row": r, "col": c, "probability": float(coast[k])}
        median = ds["arrival_median"].values[r, c]
        entry["arrival_median"] = float(median)
        if clock is not None:
            entry.update(_clock_arrival(clock, median))
        if "lat" in ds.coords:
            entry["lat"] = float(ds["lat"].values[r])
            entry["lon"] = float(ds["lon"].values[c])
        hottest.append(entry)
    any_probability = ds["probability_any"].values
    arrival = ds["arrival_median"].values
    variation = {
        key: _plain(ds.attrs[key])
        for key in ("kw_range", "kc_range", "gamma_range", "flow_range", "source_jitter")
    }
    # On forcing: the ranges of the physical settings the members draw.
    variation.update({key: _plain(ds.attrs[key]) for key in FORCED_RANGE_KEYS if key in ds.attrs})
    coastal_arrival = arrival[ds["coastal"].values == 1]
    earliest = float(np.nanmin(coastal_arrival)) if np.isfinite(coastal_arrival).any() else None
    summary: dict[str, object] = {
        "area": ds.attrs["title"].split(":")[0],
        "map": ds.attrs["map"],
        "members": members,
        "master_seed": int(ds.attrs["master_seed"]),
        "steps": int(ds.attrs["steps"]),
        "cells_reached_by_any_member": int((any_probability > 0).sum()),
        "cells_reached_by_half_the_members": int((any_probability >= 0.5).sum()),
        "coastal_cells": int(coast.size),
        "coastal_cells_reached_by_any_member": int((coast > 0).sum()),
        "coastal_cells_reached_by_half_the_members": int((coast >= 0.5).sum()),
        "earliest_median_coastal_arrival": earliest,
        "most_reached_coastal_cells": hottest,
        "mean_particles_in_flight": float(ds["member_particles"].values.mean()),
        "variation": variation,
    }
    if clock is not None:
        summary["first_release"] = clock.release_iso
        steps = np.nan if earliest is None else earliest
        summary.update(_clock_arrival(clock, steps, "earliest_median_coastal_arrival"))
    if "forcing" in ds.attrs:
        summary["forcing"] = _forcing_summary(ds)
    if "coast_oil_expected" in ds.variables:
        summary["oil"] = _coast_oil_summary(ds, top)
    if "origin_probability" in ds.variables:
        summary["direction"] = "backward"
        summary["origin"] = _origin_summary(ds, top)
    return summary


def _origin_summary(ds: xr.Dataset, top: int) -> dict[str, object]:
    """A backward ensemble's possible origins: the share of its particles on the map and off
    it at the run's earliest time, and the cells most of them came from."""
    origin = ds["origin_probability"].values
    flat = origin.ravel()
    order = np.lexsort((np.arange(flat.size), -flat))[:top]
    cells = []
    for k in order:
        if flat[k] <= 0:
            break
        r, c = divmod(int(k), origin.shape[1])
        entry: dict[str, object] = {"row": r, "col": c, "probability": float(flat[k])}
        if "lat" in ds.coords:
            entry["lat"] = float(ds["lat"].values[r])
            entry["lon"] = float(ds["lon"].values[c])
        cells.append(entry)
    return {
        "time_utc": iso_utc(ds["time"].values[-1]),
        "probability_on_map": float(flat.sum()),
        "probability_outside_map": float(ds["origin_outside_map"].values),
        "most_probable_origin_cells": cells,
    }


def _clock_arrival(clock: Clock, steps: float, name: str = "arrival_median") -> dict[str, object]:
    """An arrival ``steps`` after the first release as ``NAME_hours`` (hours after it) and
    ``NAME_utc`` (an ISO 8601 UTC time); None for none."""
    if not np.isfinite(steps):
        return {f"{name}_hours": None, f"{name}_utc": None}
    return {
        f"{name}_hours": float(clock.hours(steps)),
        f"{name}_utc": iso_utc(clock.times(steps)),
    }


def _coast_oil_summary(ds: xr.Dataset, top: int) -> dict[str, object]:
    """The coastal cells that strand the most oil on average over the members, in tonnes, with
    the share of members that oil them at the threshold or more, and the members' mean budget."""
    expected = ds["coast_oil_expected"].values
    probability = ds["coast_oil_probability"].values
    order = np.lexsort((np.arange(expected.size), -expected))[:top]
    cells = []
    for k in order:
        if expected[k] <= 0:
            break
        entry: dict[str, object] = {
            "row": int(ds["coast_row"].values[k]),
            "col": int(ds["coast_col"].values[k]),
            "expected_t": round(float(expected[k]) / 1e3, 6),
            "probability_over_threshold": float(probability[k]),
        }
        if "coast_lat" in ds.variables:
            entry["lat"] = float(ds["coast_lat"].values[k])
            entry["lon"] = float(ds["coast_lon"].values[k])
        cells.append(entry)
    return {
        "oil": ds.attrs.get("oil_name", ""),
        "amount": ds.attrs.get("oil_amount", ""),
        "threshold_g_m2": ds.attrs.get("oil_threshold_g_m2"),
        "mean_budget_t": {
            part: round(float(ds[f"member_oil_{part}"].values.mean()) / 1e3, 6)
            for part in ("released", "afloat", "evaporated", "dispersed", "stranded", "left_map")
        },
        "most_oiled_coastal_cells": cells,
    }


FORCED_RANGE_KEYS = ("windage_range", "current_factor_range", "diffusivity_range")


def _write_json(path: Path, summary: dict[str, object]) -> None:
    path.write_text(json.dumps(summary, indent=2) + "\n")


def write_run_outputs(
    ds: xr.Dataset,
    out: Path,
    *,
    animation: str = "gif",
    force: bool = False,
    report: bool = False,
    claim: FolderClaim | None = None,
) -> dict[str, Path]:
    """summary.json, final.png, animation.gif (or .mp4, or none) and run.nc in ``out``;
    trajectories.nc for a run that followed its particles (a run on forcing), and on a
    georeferenced map density.tif, its density with time as the band axis
    (``kelvane_lab.scenarios.outputs.gis``); budget.png for an oil spill; and with
    ``report`` the page report.html (``kelvane_lab.report``). ``claim``: a claim on ``out``
    taken before the run (``claimed_directory``), else the writing claims it."""
    from kelvane_lab.scenarios.outputs.gis import write_run_gis_outputs
    from kelvane_lab.scenarios.outputs.plotting import (
        draw_budget,
        draw_final_state,
        write_animation,
    )
    from kelvane_lab.scenarios.outputs.trajectories import trajectories, write_trajectories

    files = {}
    with staged_directory(out, force=force, claim=claim) as staging:
        write_netcdf(ds, staging / "run.nc")
        if "particle_id" in ds.variables:
            write_trajectories(trajectories(ds), staging / "trajectories.nc")
        write_run_gis_outputs(ds, staging)
        draw_final_state(ds, staging / "final.png")
        if "oil_released" in ds.variables:
            draw_budget(ds, staging / "budget.png")
        if animation != "none":
            write_animation(ds, staging / f"animation.{animation}")
        _write_json(staging / "summary.json", run_summary(ds))
        if report:
            _write_report(staging)
        names = sorted(p.name for p in staging.iterdir())
    for name in names:
        files[name] = Path(out) / name
    return files


def write_ensemble_outputs(
    ds: xr.Dataset,
    out: Path,
    *,
    force: bool = False,
    report: bool = False,
    claim: FolderClaim | None = None,
) -> dict[str, Path]:
    """summary.json, ensemble.nc and the PNG maps in ``out``; on a georeferenced map also the
    probability maps as a GeoTIFF and their contours as GeoJSON
    (``kelvane_lab.scenarios.outputs.gis``); with ``report`` the page report.html. ``claim``:
    as for ``write_run_outputs``."""
    from kelvane_lab.scenarios.outputs.gis import write_gis_outputs
    from kelvane_lab.scenarios.outputs.plotting import draw_ensemble

    with staged_directory(out, force=force, claim=claim) as staging:
        write_netcdf(ds, staging / "ensemble.nc")
        draw_ensemble(ds, staging)
        write_gis_outputs(ds, staging)
        _write_json(staging / "summary.json", ensemble_summary(ds))
        if report:
            _write_report(staging)
        names = sorted(p.name for p in staging.iterdir())
    return {name: Path(out) / name for name in names}
