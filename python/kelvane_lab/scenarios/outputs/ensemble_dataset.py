"""The ensemble's CF-1.11 and ACDD-1.3 Dataset: probability maps, arrival steps, the coast and
each member's draws."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import xarray as xr

from kelvane_lab.oil.spill import BUDGET
from kelvane_lab.scenarios.ensemble.reduction import Reduction, coastal_cells
from kelvane_lab.scenarios.outputs.cf import (
    TimeCoverage,
    cell_code_flags,
    component_names,
    georeference_variables,
    global_attributes,
    grid_coordinates,
    mark_gridded,
    variable,
)
from kelvane_lab.scenarios.outputs.clock import Clock
from kelvane_lab.scenarios.settings.options import RANGE_NAMES, Variation
from kelvane_lab.scenarios.settings.scenario import Scenario, ScenarioMap

__all__ = ["ensemble_dataset"]


def ensemble_dataset(
    grid: ScenarioMap,
    base: Scenario,
    variation: Variation,
    plans: Sequence[Scenario],
    reduction: Reduction,
    seed: int,
    steps: int,
    percentile: float,
    times: np.ndarray | None = None,
    first_release: int = 0,
) -> xr.Dataset:
    """The Dataset of an ensemble of ``plans`` reduced into ``reduction``.

    ``times`` is the time after each step 0 to ``steps`` of an ensemble on forcing (datetime64):
    the ``time`` of its ``step`` coordinate, which turns the arrival steps into times, and the
    file's time coverage. An ensemble without forcing has neither. ``first_release``: the step
    of the first release, from which the arrivals' hours count."""
    rows, cols = grid.shape
    members = len(plans)
    median, low = reduction.arrival_quantiles([0.5, percentile / 100.0])
    coastal = coastal_cells(grid.water())
    coast_rows, coast_cols = np.nonzero(coastal)
    probability_any = (reduction.any / members).reshape(rows, cols)
    coords = grid_coordinates(grid)
    coords["member"] = variable("member", np.arange(members, dtype=np.int32))
    coords["coast"] = variable("coast", np.arange(coast_rows.size, dtype=np.int32))
    coords.update(component_names())
    sources = np.stack(reduction.sources) if reduction.sources else np.zeros((0, 2, 0), np.int32)
    # The members' sources as their simulators had them (with releases: a start cell a particle).
    count = sources.shape[2] if reduction.sources else base.source_count()
    coords["source"] = variable("source", np.arange(count, dtype=np.int32))
    coverage = None if times is None else TimeCoverage.of(times)
    if coverage is not None:
        coords["step"] = variable("step", np.arange(steps + 1, dtype=np.int32))
        coords["time"] = variable("forced_time", times)
    coords["coast_row"] = variable("coast_row", coast_rows.astype(np.int32))
    coords["coast_col"] = variable("coast_col", coast_cols.astype(np.int32))
    # The coastal cells' latitudes and longitudes: data, the file's coordinates being the grid's.
    positions: dict[str, tuple] = {}
    if grid.georef is not None:
        positions["coast_lat"] = variable("coast_lat", coords["lat"][1][coast_rows])
        positions["coast_lon"] = variable("coast_lon", coords["lon"][1][coast_cols])
    data = {
        "cell_code": variable("cell_code", grid.codes, attrs=cell_code_flags(grid.codes)),
        "probability_end": variable(
            "probability_end", (reduction.end / members).reshape(rows, cols)
        ),
        "probability_any": variable("probability_any", probability_any),
        "members_reached": variable("members_reached", reduction.any.reshape(rows, cols)),
        "arrival_median": variable("arrival_median", median),
        "arrival_low": variable(
            "arrival_low", low, attrs={"percentile": percentile}, percentile=percentile
        ),
        "coastal": variable("coastal", coastal.astype(np.int8)),
        "coast_probability": variable("coast_probability", probability_any[coast_rows, coast_cols]),
        # Seeds are drawn below 2**31: int32 holds them, and CF data types stop there.
        "member_seed": variable("member_seed", np.array([p.seed for p in plans], dtype=np.int32)),
        "member_wind": variable("member_wind", reduction.winds),
        "member_particles": variable("member_particles", reduction.particles),
        "member_source_row": variable("member_source_row", sources[:, 0, :]),
        "member_source_col": variable("member_source_col", sources[:, 1, :]),
        **positions,
    }
    if reduction.coast_oil is not None and reduction.coast_exceeded is not None:
        flat = coast_rows * cols + coast_cols
        data["coast_oil_expected"] = variable(
            "coast_oil_expected", reduction.coast_oil[flat] / members
        )
        data["coast_oil_probability"] = variable(
            "coast_oil_probability", reduction.coast_exceeded[flat] / members
        )
        budgets = np.stack(reduction.budgets)
        for k, part in enumerate(BUDGET):
            data[f"member_oil_{part}"] = variable(f"member_oil_{part}", budgets[:, k])
    for name in RANGE_NAMES:
        data[f"member_{name}"] = variable(
            f"member_{name}", np.array([getattr(p, name) for p in plans], dtype=np.float64)
        )
    if reduction.origin is not None and times is not None:
        data.update(_origin_variables(reduction, times, rows, cols))
    data.update(georeference_variables(grid))
    attrs = global_attributes(
        grid,
        title=f"{grid.name}: kelvane spill ensemble",
        summary=(
            f"A Monte-Carlo ensemble of {members} simulated contamination spills on the "
            f"{grid.name} map ({rows} x {cols} cells, {steps} steps), each member with its own "
            "seed and drawn settings, reduced to probability maps: per cell the share of "
            "members with contamination at any step and after the last step, the members "
            "reaching it and the median and a low percentile of their first-arrival step; per "
            "coastal water cell the probability of being reached; each member's draws. Made by "
            "kelvane's grid-based particle simulator."
        ),
        product="ensemble",
        scenario=base,
        time_coverage=coverage,
        keywords=("ensemble", "probability map", "Monte Carlo"),
    )
    for drawn in ("random_seed", "reset_seed"):
        attrs.pop(drawn)
    attrs.update(variation.attributes())
    attrs.update(
        {
            "members": members,
            "master_seed": seed,
            "steps": steps,
            "arrival_percentile": percentile,
            "seeding": "numpy SeedSequence(master_seed).spawn(members)",
        }
    )
    ds = mark_gridded(xr.Dataset(data, coords=coords, attrs=attrs))
    if reduction.origin is not None:
        for name, text in BACKWARD_LONG_NAMES.items():
            ds[name].attrs["long_name"] = text
    if times is not None:
        clock = Clock.of(times, first_release)
        _add_clock_time(ds, clock, median, low, percentile)
    return ds


#: The long names of an ensemble's maps in a backward ensemble, whose steps run back in time
#: from the releases (where and when the oil was found).
BACKWARD_LONG_NAMES = {
    "probability_end": "share of members with particles in the cell at the run's earliest time "
    "(going back from the releases)",
    "probability_any": "share of members with particles in the cell at any step back from the "
    "releases",
    "members_reached": "members with particles in the cell at any step back from the releases",
    "coast_probability": "share of members whose particles, going back in time, reached the "
    "coastal water cell: a possible origin on the shore, or a path along it",
}


def _origin_variables(
    reduction: Reduction, times: np.ndarray, rows: int, cols: int
) -> dict[str, tuple]:
    """A backward ensemble's origin probability: every member's particles after the last step
    (at the run's earliest time, ``times[-1]``) per cell, as a share of all the particles the
    members released; those that left the map going back make up the rest."""
    assert reduction.origin is not None
    released = max(reduction.released, 1)
    share = reduction.origin / released
    earliest = f"{np.datetime_as_string(np.asarray(times[-1]).astype('datetime64[s]'))}Z"
    return {
        "origin_probability": variable(
            "origin_probability", share.reshape(rows, cols), origin_time=earliest
        ),
        "origin_outside_map": variable(
            "origin_outside_map",
            np.float64(max(reduction.released - int(reduction.origin.sum()), 0) / released),
        ),
    }


#: What the clock-time arrivals of a backward ensemble say: its steps count back from the
#: release (where and when the oil was found), so a cell's first arrival is the latest time
#: the oil found may have been there.
_BACKWARD_ARRIVAL = (
    "{stat} over the members reaching the cell of the first step back from the release at "
    "{release} with a particle there, {what}: the latest time the oil found may have been in "
    "the cell"
)


def _add_clock_time(
    ds: xr.Dataset, clock: Clock, median: np.ndarray, low: np.ndarray, percentile: float
) -> None:
    """The arrival quantiles of an ensemble on forcing in hours after the first release and as
    UTC times, the times written in hours since the first release."""
    for name, steps in (("median", median), ("low", low)):
        fields = {"release": clock.release_iso, "percentile": percentile}
        attrs: dict[str, object] = {"percentile": percentile} if name == "low" else {}
        hours, times = f"arrival_{name}_hours", f"arrival_{name}_time"
        hours_attrs, times_attrs = attrs, attrs
        if clock.backward:
            stat = "median" if name == "median" else f"{percentile:g}th percentile"
            said = {"stat": stat, "release": clock.release_iso}
            hours_attrs = {
                **attrs,
                "long_name": _BACKWARD_ARRIVAL.format(**said, what="in hours before it"),
            }
            times_attrs = {**attrs, "long_name": _BACKWARD_ARRIVAL.format(**said, what="in UTC")}
        ds[hours] = variable(hours, clock.hours(steps), attrs=hours_attrs, **fields)
        ds[times] = variable(times, clock.times(steps), attrs=times_attrs, **fields)
        ds[times].encoding["units"] = clock.hours_since
    mark_gridded(ds)
