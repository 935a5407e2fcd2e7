"""One spill scenario run step by step, its snapshots gathered into a CF-conventions Dataset."""

from __future__ import annotations

import time
from collections.abc import Callable

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.cf import grid_coordinates, particle_geo, scenario_attrs
from kelvane_lab.scenarios.scenario import (
    ArrivalTracker,
    Scenario,
    ScenarioError,
    check_scenario,
    count_messages,
    load_scenario_map,
    native_output,
    new_simulator,
)

__all__ = ["run", "run_scenario"]


def run(
    map,
    *,
    steps: int = 300,
    every: int = 10,
    sources=None,
    number_of_sources: int = 3,
    dt: float = 1.0,
    kw: float = 0.5,
    kc: float = 1.0,
    gamma: float = 1.0,
    flow: float = 4.0,
    cap: int = 5,
    fuel: int = 3000,
    seed: int = 2024,
    reset_seed: int = -1,
    triangular: bool = False,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
) -> xr.Dataset:
    """Runs one spill scenario and returns its snapshots as a CF-1.8 xarray Dataset.

    ``map`` is a map file path or a 2-D array of cell codes (1 water). ``sources`` is a list of
    ``(row, col)`` water cells, or None to let the simulator draw ``number_of_sources`` of them.
    The other keywords are the simulator's constructor and reset arguments (``seed`` is
    ``_random_seed``, ``reset_seed`` the reset's ``_seed``, ``cap`` the particles per cell,
    ``fuel`` the source fuel). A snapshot is taken after the reset (step 0), every ``every``
    steps and after the last step. ``progress(done, steps)`` is called after every step.
    With ``quiet`` the simulator's diagnostic lines are counted (attribute
    ``simulator_messages``) instead of printed.
    """
    scenario = Scenario(
        dt=dt,
        kw=kw,
        kc=kc,
        gamma=gamma,
        flow=flow,
        sources=None if sources is None else tuple((int(r), int(c)) for r, c in sources),
        number_of_sources=number_of_sources,
        cap=cap,
        fuel=fuel,
        seed=seed,
        reset_seed=reset_seed,
        triangular=triangular,
    )
    return run_scenario(map, scenario, steps=steps, every=every, progress=progress, quiet=quiet)


def run_scenario(
    map,
    scenario: Scenario,
    *,
    steps: int = 300,
    every: int = 10,
    progress: Callable[[int, int], None] | None = None,
    quiet: bool = True,
) -> xr.Dataset:
    """``run`` for a ready ``Scenario``."""
    if steps < 0:
        raise ScenarioError(f"--steps must not be negative, got {steps}")
    if every < 1:
        raise ScenarioError(f"--every must be at least 1, got {every}")
    grid = load_scenario_map(map)
    check_scenario(scenario, grid)
    rows, cols = grid.shape

    snapshot_steps: list[int] = []
    counts: list[np.ndarray] = []
    smoothed: list[np.ndarray] = []
    positions: list[np.ndarray] = []
    tracker = ArrivalTracker(grid.shape)

    def snapshot(sim, step: int) -> None:
        snapshot_steps.append(step)
        counts.append(np.array(sim.density, dtype=np.int32, order="C"))
        smoothed.append(sim.get_normalized_density(True))
        positions.append(np.array(sim.contamination_position, order="C"))

    stepping = 0.0
    with native_output(quiet) as captured:
        try:
            sim = new_simulator(grid.codes, scenario)
        except RuntimeError as error:
            raise ScenarioError(str(error)) from None
        tracker.mark(sim, 0)
        snapshot(sim, 0)
        for done in range(1, steps + 1):
            start = time.perf_counter()
            sim.step()
            stepping += time.perf_counter() - start
            tracker.mark(sim, done)
            if done % every == 0 or done == steps:
                snapshot(sim, done)
            if progress is not None:
                progress(done, steps)
        u = np.array(sim.u).T.copy()
        v = np.array(sim.v).T.copy()
        wind = np.array(sim.wind_speed)
        source_points = np.array(sim.source_points)

    most = max(p.shape[1] for p in positions)
    particle_rows = np.full((len(positions), most), np.nan)
    particle_cols = np.full((len(positions), most), np.nan)
    for k, p in enumerate(positions):
        particle_rows[k, : p.shape[1]] = p[0]
        particle_cols[k, : p.shape[1]] = p[1]

    coords = grid_coordinates(grid)
    coords["step"] = (
        "step",
        np.array(snapshot_steps, dtype=np.int32),
        {"long_name": "time steps done", "units": "1"},
    )
    coords["time"] = (
        "step",
        np.array(snapshot_steps, dtype=np.float64) * scenario.dt,
        {"long_name": "simulated time (steps times dt)", "units": "1"},
    )
    coords["source"] = ("source", np.arange(source_points.shape[1], dtype=np.int32))
    coords["component"] = ("component", np.array(["row", "col"]))
    data = {
        "cell_code": (
            ("row", "col"),
            grid.codes,
            {"long_name": "map cell code (1 water, any other code land)", "units": "1"},
        ),
        "particle_count": (
            ("step", "row", "col"),
            np.stack(counts),
            {"long_name": "particles per cell", "units": "1"},
        ),
        "density": (
            ("step", "row", "col"),
            np.stack(smoothed),
            {
                "long_name": "smoothed density (particles per cell over the cap per cell)",
                "units": "1",
            },
        ),
        "particle_row": (
            ("step", "particle"),
            particle_rows,
            {"long_name": "particle position along the rows, in cells", "units": "1"},
        ),
        "particle_col": (
            ("step", "particle"),
            particle_cols,
            {"long_name": "particle position along the columns, in cells", "units": "1"},
        ),
        "particles": (
            "step",
            np.array([p.shape[1] for p in positions], dtype=np.int32),
            {"long_name": "particles in flight", "units": "1"},
        ),
        "arrival_step": (
            ("row", "col"),
            np.where(tracker.first == tracker.UNREACHED, np.nan, tracker.first).reshape(rows, cols),
            {
                "long_name": "first step at which the cell held a particle (NaN: never)",
                "units": "1",
            },
        ),
        "current_col": (
            ("row", "col"),
            u,
            {"long_name": "current along the column coordinate", "units": "1"},
        ),
        "current_row": (
            ("row", "col"),
            v,
            {"long_name": "current along the row coordinate", "units": "1"},
        ),
        "wind": (
            "component",
            wind,
            {"long_name": "wind on the row and the column coordinate", "units": "1"},
        ),
        "source_row": (
            "source",
            source_points[0].astype(np.int32),
            {"long_name": "row of the source cell", "units": "1"},
        ),
        "source_col": (
            "source",
            source_points[1].astype(np.int32),
            {"long_name": "column of the source cell", "units": "1"},
        ),
    }
    data.update(particle_geo(grid, particle_rows, particle_cols))
    text = captured[0] if captured else ""
    messages = count_messages(text)
    attrs = scenario_attrs(grid, scenario, title=f"{grid.name}: kelvane spill scenario")
    attrs.update(
        {
            "steps": steps,
            "every": every,
            "steps_per_second": steps / stepping if stepping > 0 else 0.0,
            "simulator_messages": ", ".join(f"{n} {k}" for k, n in messages.items() if n) or "none",
        }
    )
    return xr.Dataset(data, coords=coords, attrs=attrs)
