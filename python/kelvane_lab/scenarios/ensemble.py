"""Monte-Carlo ensembles of a spill scenario, reduced member by member to probability maps.

Every member's randomness comes from one master seed: ``numpy.random.SeedSequence(seed)`` is
spawned into one child per member, and the member draws from its child, in this order, its
simulator seed, then the wind coefficient, the current coefficient, the dispersion and the
flow (each only when the variation gives it a range) and last the jitter of each source cell.
The simulator's seed draws the member's wind and current field at reset.

Members are simulated by a backend (``local`` threads, or ``ray`` tasks) in any order, but
reduced strictly in member order, and every member's result depends on its plan alone, so the
arrays are bit-identical for any worker count and either backend. The reduction streams: it
keeps per-cell counts and, for the arrival percentiles, the (cell, step) pairs of cells the
members reached, never a member's history.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.cf import grid_coordinates, scenario_attrs
from kelvane_lab.scenarios.scenario import (
    ArrivalTracker,
    Scenario,
    ScenarioError,
    ScenarioMap,
    check_scenario,
    load_scenario_map,
    new_simulator,
)

__all__ = [
    "MemberResult",
    "Variation",
    "coastal_cells",
    "ensemble",
    "ensemble_scenario",
    "plan_members",
    "simulate_member",
    "simulate_members",
]

SEED_LIMIT = 2**31 - 1
JITTER_TRIES = 100
RANGE_NAMES = ("kw", "kc", "gamma", "flow")


@dataclass(frozen=True)
class Variation:
    """What varies between members besides the simulator seed.

    ``kw``, ``kc``, ``gamma`` and ``flow`` are ``(low, high)`` ranges drawn uniformly (None:
    the scenario's value for every member). ``jitter`` moves each source cell by up to that many
    cells along each axis, onto a water cell (0: the sources stay).
    """

    kw: tuple[float, float] | None = None
    kc: tuple[float, float] | None = None
    gamma: tuple[float, float] | None = None
    flow: tuple[float, float] | None = None
    jitter: int = 0

    def check(self) -> None:
        for name in RANGE_NAMES:
            bounds = getattr(self, name)
            if bounds is None:
                continue
            low, high = bounds
            if not (math.isfinite(low) and math.isfinite(high)):
                raise ScenarioError(f"--{name}-range must be finite, got {low},{high}")
            if low > high:
                raise ScenarioError(f"--{name}-range low end {low} is above its high end {high}")
        if self.jitter < 0:
            raise ScenarioError(f"--jitter must not be negative, got {self.jitter}")

    def attributes(self) -> dict[str, object]:
        attrs: dict[str, object] = {
            f"{name}_range": "none" if getattr(self, name) is None else list(getattr(self, name))
            for name in RANGE_NAMES
        }
        attrs["source_jitter"] = self.jitter
        return attrs


@dataclass(frozen=True)
class MemberResult:
    """What a member hands to the reduction: the cells it reached and when, and its draws."""

    index: int
    end_cells: np.ndarray  # flat indices of the cells holding particles after the last step
    arrival_cells: np.ndarray  # flat indices of every cell that ever held a particle
    arrival_steps: np.ndarray  # the step at which each of those cells first held one
    particles: int
    wind: np.ndarray
    sources: np.ndarray


def plan_members(
    grid: ScenarioMap, base: Scenario, variation: Variation, members: int, seed: int
) -> list[Scenario]:
    """The scenario of each member, drawn from the master ``seed``."""
    if members < 1:
        raise ScenarioError(f"--members must be at least 1, got {members}")
    if seed < 0:
        raise ScenarioError(f"--seed must not be negative for an ensemble, got {seed}")
    variation.check()
    if variation.jitter and base.sources is None:
        raise ScenarioError("--jitter needs source cells given with --source")
    water = grid.water()
    rows, cols = grid.shape
    plans = []
    for child in np.random.SeedSequence(seed).spawn(members):
        rng = np.random.default_rng(child)
        changes: dict[str, object] = {"seed": int(rng.integers(0, SEED_LIMIT)), "reset_seed": -1}
        for name in RANGE_NAMES:
            bounds = getattr(variation, name)
            if bounds is not None:
                changes[name] = float(rng.uniform(bounds[0], bounds[1]))
        if variation.jitter and base.sources:
            changes["sources"] = tuple(
                _jittered(rng, cell, variation.jitter, water, rows, cols) for cell in base.sources
            )
        plans.append(base.replace(**changes))
    return plans


def _jittered(rng, cell, jitter, water, rows, cols) -> tuple[int, int]:
    for _ in range(JITTER_TRIES):
        dr, dc = rng.integers(-jitter, jitter + 1, size=2)
        r, c = cell[0] + int(dr), cell[1] + int(dc)
        if 0 <= r < rows and 0 <= c < cols and water[r, c]:
            return r, c
    return cell


def simulate_member(codes: np.ndarray, scenario: Scenario, steps: int, index: int) -> MemberResult:
    """Runs one member for ``steps`` steps, tracking the first step each cell holds a particle."""
    sim = new_simulator(codes, scenario)
    tracker = ArrivalTracker(codes.shape)
    tracker.mark(sim, 0)
    for done in range(1, steps + 1):
        sim.step()
        tracker.mark(sim, done)
    cells, arrival = tracker.reached()
    return MemberResult(
        index=index,
        end_cells=np.unique(tracker.flat_cells(sim)).astype(np.int32),
        arrival_cells=cells,
        arrival_steps=arrival,
        particles=int(sim.contamination_position.shape[1]),
        wind=np.array(sim.wind_speed, dtype=np.float64),
        sources=np.array(sim.source_points, dtype=np.int32),
    )


def simulate_members(
    codes: np.ndarray, plans: Sequence[tuple[int, Scenario]], steps: int
) -> list[MemberResult]:
    """Runs a chunk of members one after another (the unit of work of a Ray task)."""
    return [simulate_member(codes, scenario, steps, index) for index, scenario in plans]


def coastal_cells(water: np.ndarray) -> np.ndarray:
    """Water cells with land among their eight neighbours (the map's edge is not land)."""
    land = np.pad(~water, 1, constant_values=False)
    rows, cols = water.shape
    near = np.zeros_like(water)
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if dr or dc:
                near |= land[1 + dr : 1 + dr + rows, 1 + dc : 1 + dc + cols]
    return water & near


class Reduction:
    """Per-cell counts and arrival pairs, added strictly in member order."""

    def __init__(self, shape: tuple[int, int], members: int) -> None:
        self.shape = shape
        self.members = members
        size = shape[0] * shape[1]
        self.end = np.zeros(size, dtype=np.int32)
        self.any = np.zeros(size, dtype=np.int32)
        self.cells: list[np.ndarray] = []
        self.steps: list[np.ndarray] = []
        self.particles = np.zeros(members, dtype=np.int32)
        self.winds = np.zeros((members, 2), dtype=np.float64)
        self.sources: list[np.ndarray] = []
        self.done = 0

    def add(self, result: MemberResult) -> None:
        if result.index != self.done:
            raise RuntimeError(f"member {result.index} reduced out of order (expected {self.done})")
        self.end[result.end_cells] += 1
        self.any[result.arrival_cells] += 1
        self.cells.append(result.arrival_cells)
        self.steps.append(result.arrival_steps)
        self.particles[self.done] = result.particles
        self.winds[self.done] = result.wind
        self.sources.append(result.sources)
        self.done += 1

    def arrival_quantiles(self, fractions: Sequence[float]) -> list[np.ndarray]:
        """Per cell, the given quantiles (linear interpolation) of the arrival steps over the
        members that reached it; NaN where none did."""
        size = self.shape[0] * self.shape[1]
        cells = np.concatenate(self.cells) if self.cells else np.zeros(0, np.int32)
        steps = np.concatenate(self.steps) if self.steps else np.zeros(0, np.int32)
        order = np.lexsort((steps, cells))
        cells = cells[order]
        steps = steps[order].astype(np.float64)
        starts = np.flatnonzero(np.r_[True, cells[1:] != cells[:-1]]) if cells.size else cells
        counts = np.diff(np.r_[starts, cells.size])
        out = []
        for fraction in fractions:
            grid = np.full(size, np.nan)
            if cells.size:
                position = fraction * (counts - 1)
                low = np.floor(position).astype(np.intp)
                high = np.ceil(position).astype(np.intp)
                weight = position - low
                below = steps[starts + low]
                above = steps[starts + high]
                grid[cells[starts]] = below + (above - below) * weight
            out.append(grid.reshape(self.shape))
        return out


def ensemble(
    map,
    *,
    members: int = 32,
    seed: int = 0,
    steps: int = 300,
    sources=None,
    number_of_sources: int = 3,
    dt: float = 1.0,
    kw: float = 0.5,
    kc: float = 1.0,
    gamma: float = 1.0,
    flow: float = 4.0,
    cap: int = 5,
    fuel: int = 3000,
    triangular: bool = False,
    kw_range: tuple[float, float] | None = None,
    kc_range: tuple[float, float] | None = None,
    gamma_range: tuple[float, float] | None = None,
    flow_range: tuple[float, float] | None = None,
    jitter: int = 0,
    arrival_percentile: float = 10.0,
    backend: str = "local",
    workers: int | None = None,
    address: str | None = None,
    chunk_size: int | None = None,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
) -> xr.Dataset:
    """Runs ``members`` variations of a spill scenario and reduces them to probability maps.

    The scenario keywords are those of ``run``; every member gets its own simulator seed from
    the master ``seed`` and, when the ranges are given, its own ``kw``, ``kc``, ``gamma`` and
    ``flow`` drawn uniformly in ``(low, high)``; ``jitter`` moves the sources by up to that many
    cells. ``backend`` is ``"local"`` (a thread pool of ``workers`` threads, default every core)
    or ``"ray"`` (tasks of ``chunk_size`` members on the Ray cluster at ``address``, or on a
    local Ray of ``workers`` CPUs started for the call). ``progress(done, members)`` is called
    after each member is reduced.

    The Dataset holds per cell ``probability_end`` and ``probability_any`` (share of members
    with contamination in the cell after the last step / at any step), ``arrival_median`` and
    ``arrival_low`` (median and ``arrival_percentile`` percentile of the first-arrival step over
    the members that reached the cell), ``members_reached``, and per coastal water cell
    ``coast_probability``, plus each member's drawn parameters.
    """
    base = Scenario(
        dt=dt,
        kw=kw,
        kc=kc,
        gamma=gamma,
        flow=flow,
        sources=None if sources is None else tuple((int(r), int(c)) for r, c in sources),
        number_of_sources=number_of_sources,
        cap=cap,
        fuel=fuel,
        seed=0,
        triangular=triangular,
    )
    variation = Variation(
        kw=_range(kw_range),
        kc=_range(kc_range),
        gamma=_range(gamma_range),
        flow=_range(flow_range),
        jitter=jitter,
    )
    return ensemble_scenario(
        map,
        base,
        variation,
        members=members,
        seed=seed,
        steps=steps,
        arrival_percentile=arrival_percentile,
        backend=backend,
        workers=workers,
        address=address,
        chunk_size=chunk_size,
        progress=progress,
        quiet=quiet,
    )


def _range(bounds) -> tuple[float, float] | None:
    if bounds is None:
        return None
    low, high = bounds
    return float(low), float(high)


def ensemble_scenario(
    map,
    base: Scenario,
    variation: Variation,
    *,
    members: int,
    seed: int,
    steps: int = 300,
    arrival_percentile: float = 10.0,
    backend: str = "local",
    workers: int | None = None,
    address: str | None = None,
    chunk_size: int | None = None,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
) -> xr.Dataset:
    """``ensemble`` for a ready base ``Scenario`` and ``Variation``."""
    from kelvane_lab.scenarios.backends import get_backend

    if steps < 0:
        raise ScenarioError(f"--steps must not be negative, got {steps}")
    if not 0.0 <= arrival_percentile <= 100.0:
        raise ScenarioError(f"--arrival-percentile must lie in 0..100, got {arrival_percentile}")
    if workers is not None and workers < 1:
        raise ScenarioError(f"--workers must be at least 1, got {workers}")
    if chunk_size is not None and chunk_size < 1:
        raise ScenarioError(f"--chunk-size must be at least 1, got {chunk_size}")
    runner = get_backend(backend, workers=workers, address=address, chunk_size=chunk_size)
    grid = load_scenario_map(map)
    check_scenario(base, grid)
    plans = plan_members(grid, base, variation, members, seed)
    for plan in plans:
        check_scenario(plan, grid)

    reduction = Reduction(grid.shape, members)

    def reduce(result: MemberResult) -> None:
        reduction.add(result)
        if progress is not None:
            progress(reduction.done, members)

    runner.run(grid.codes, plans, steps, reduce, quiet=quiet)
    return _dataset(grid, base, variation, plans, reduction, seed, steps, arrival_percentile)


def _dataset(grid, base, variation, plans, reduction, seed, steps, percentile) -> xr.Dataset:
    rows, cols = grid.shape
    members = len(plans)
    median, low = reduction.arrival_quantiles([0.5, percentile / 100.0])
    coastal = coastal_cells(grid.water())
    coast_rows, coast_cols = np.nonzero(coastal)
    probability_any = (reduction.any / members).reshape(rows, cols)
    coords = grid_coordinates(grid)
    coords["member"] = ("member", np.arange(members, dtype=np.int32), {"long_name": "member"})
    coords["coast"] = ("coast", np.arange(coast_rows.size, dtype=np.int32))
    coords["component"] = ("component", np.array(["row", "col"]))
    coords["source"] = ("source", np.arange(base.source_count(), dtype=np.int32))
    if grid.georef is not None:
        coords["coast_lat"] = ("coast", coords["lat"][1][coast_rows], coords["lat"][2])
        coords["coast_lon"] = ("coast", coords["lon"][1][coast_cols], coords["lon"][2])
    share = {"units": "1", "valid_min": 0.0, "valid_max": 1.0}
    step_attrs = {"units": "1"}
    sources = np.stack(reduction.sources) if reduction.sources else np.zeros((0, 2, 0), np.int32)
    data = {
        "cell_code": (
            ("row", "col"),
            grid.codes,
            {"long_name": "map cell code (1 water, any other code land)", "units": "1"},
        ),
        "probability_end": (
            ("row", "col"),
            (reduction.end / members).reshape(rows, cols),
            {"long_name": "share of members with contamination in the cell at the end", **share},
        ),
        "probability_any": (
            ("row", "col"),
            probability_any,
            {"long_name": "share of members with contamination in the cell at any step", **share},
        ),
        "members_reached": (
            ("row", "col"),
            reduction.any.reshape(rows, cols),
            {"long_name": "members with contamination in the cell at any step", "units": "1"},
        ),
        "arrival_median": (
            ("row", "col"),
            median,
            {
                "long_name": "median first-arrival step over the members reaching the cell",
                **step_attrs,
            },
        ),
        "arrival_low": (
            ("row", "col"),
            low,
            {
                "long_name": f"{percentile:g}th percentile of the first-arrival step over the "
                "members reaching the cell",
                "percentile": percentile,
                **step_attrs,
            },
        ),
        "coastal": (
            ("row", "col"),
            coastal.astype(np.int8),
            {"long_name": "water cell next to land (1) or not (0)", "units": "1"},
        ),
        "coast_row": (
            "coast",
            coast_rows.astype(np.int32),
            {"long_name": "row of the coastal cell"},
        ),
        "coast_col": (
            "coast",
            coast_cols.astype(np.int32),
            {"long_name": "column of the coastal cell"},
        ),
        "coast_probability": (
            "coast",
            probability_any[coast_rows, coast_cols],
            {"long_name": "share of members reaching the coastal water cell", **share},
        ),
        "member_seed": (
            "member",
            np.array([p.seed for p in plans], dtype=np.int64),
            {"long_name": "simulator seed of the member"},
        ),
        "member_wind": (
            ("member", "component"),
            reduction.winds,
            {"long_name": "wind drawn by the member", "units": "1"},
        ),
        "member_particles": (
            "member",
            reduction.particles,
            {"long_name": "particles in flight after the last step", "units": "1"},
        ),
        "member_source_row": (
            ("member", "source"),
            sources[:, 0, :],
            {"long_name": "row of the member's source cell"},
        ),
        "member_source_col": (
            ("member", "source"),
            sources[:, 1, :],
            {"long_name": "column of the member's source cell"},
        ),
    }
    for name in RANGE_NAMES:
        data[f"member_{name}"] = (
            "member",
            np.array([getattr(p, name) for p in plans], dtype=np.float64),
            {"long_name": f"{name} of the member"},
        )
    attrs = scenario_attrs(grid, base, title=f"{grid.name}: kelvane spill ensemble")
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
    return xr.Dataset(data, coords=coords, attrs=attrs)
