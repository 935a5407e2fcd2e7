"""What a report shows, read from a run's or an ensemble's output folder: a JSON-ready dict whose
grids are quantised and compressed (zlib, base64), so a 300-step run on a 220 x 280 map stays
well under the page's size budget.
"""

from __future__ import annotations

import base64
import json
import math
import zlib
from pathlib import Path
from typing import Any

import numpy as np

from kelvane_lab.report.errors import ReportError
from kelvane_lab.report.inputs import Inputs
from kelvane_lab.report.text import MAX_ITEMS, bounded, bounded_text, read_facts

__all__ = ["LINKED_FILES", "SIZE_BUDGET", "ReportError", "read_payload"]

#: The most a page's data may take; frames are decimated until it fits.
SIZE_BUDGET = 5_000_000
#: The most frames of a run a page animates.
MAX_FRAMES = 240
#: The coastal cells listed in an ensemble's table, most threatened first.
COAST_ROWS = 200
#: Arrows of the current field across the map's width.
ARROWS_ACROSS = 28

RUN_VARIABLES = (
    "cell_code",
    "density",
    "particle_row",
    "particle_col",
    "particles",
    "step",
    "time",
    "current_col",
    "current_row",
    "wind",
    "source_row",
    "source_col",
)
ENSEMBLE_VARIABLES = (
    "cell_code",
    "probability_any",
    "probability_end",
    "arrival_low",
    "arrival_median",
    "coast_probability",
    "coast_row",
    "coast_col",
)
RUN_ATTRIBUTES = ("steps", "every")
ENSEMBLE_ATTRIBUTES = ("members", "master_seed", "steps", "arrival_percentile")
#: The data files of kelvane run and kelvane ensemble that the page links to when they are
#: beside it (scenarios.outputs.writers writes them); no other name in the folder is linked.
LINKED_FILES = ("ensemble.nc", "run.nc", "trajectories.nc")


def _packed(values: np.ndarray) -> str:
    return base64.b64encode(zlib.compress(np.ascontiguousarray(values).tobytes(), 9)).decode()


def _quantised(values: np.ndarray, top: float) -> np.ndarray:
    """0 where there is nothing (or NaN), else 1..255 in proportion to ``top``."""
    finite = np.nan_to_num(np.asarray(values, dtype=np.float64), nan=0.0)
    if top <= 0:
        return np.zeros(finite.shape, dtype=np.uint8)
    scaled = np.ceil(np.clip(finite / top, 0.0, 1.0) * 255.0)
    return scaled.astype(np.uint8)


def _open(directory: Path, name: str, variables: tuple[str, ...], attributes: tuple[str, ...]):
    import xarray as xr

    path = directory / name
    try:
        ds = xr.open_dataset(path, decode_timedelta=False)
    except (OSError, RuntimeError, ValueError, TypeError, KeyError, IndexError) as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ReportError(f"cannot read {str(path)!r}: {reason}") from None
    missing = [v for v in variables if v not in ds.variables]
    missing += [f"attribute {a}" for a in attributes if a not in ds.attrs]
    if missing:
        ds.close()
        raise ReportError(
            f"{str(path)!r} lacks what the report needs ({', '.join(missing)}): it was written "
            "by another version of kelvane; run it again to make a report"
        )
    return ds


def read_payload(directory: Path) -> dict[str, Any]:
    """The page's data for the run or ensemble written in ``directory``, every input checked
    (``kelvane_lab.report.inputs``) and every text bounded (``kelvane_lab.report.text``)."""
    directory = Path(directory)
    if not directory.is_dir():
        raise ReportError(f"{str(directory)!r} is not a directory")
    if (directory / "run.nc").is_file():
        ds = _open(directory, "run.nc", RUN_VARIABLES, RUN_ATTRIBUTES)
        with ds:
            return _run_payload(Inputs(ds, directory / "run.nc"), directory)
    if (directory / "ensemble.nc").is_file():
        ds = _open(directory, "ensemble.nc", ENSEMBLE_VARIABLES, ENSEMBLE_ATTRIBUTES)
        with ds:
            return _ensemble_payload(Inputs(ds, directory / "ensemble.nc"), directory)
    raise ReportError(
        f"{str(directory)!r} is not the output of kelvane run or kelvane ensemble: it holds "
        "neither run.nc nor ensemble.nc"
    )


def _common(inputs: Inputs, directory: Path, kind: str) -> dict[str, Any]:
    ds = inputs.ds
    water = inputs.codes == 1
    attributes = list(ds.attrs.items())[:MAX_ITEMS]
    payload: dict[str, Any] = {
        "kind": kind,
        "title": bounded_text(ds.attrs.get("title", f"kelvane {kind}")),
        "summary": bounded_text(ds.attrs.get("summary", "")),
        "rows": inputs.rows,
        "cols": inputs.cols,
        "water": _packed(water.astype(np.uint8)),
        "georef": _georef(inputs),
        "attributes": {bounded_text(k): bounded(v) for k, v in attributes},
        "files": [name for name in LINKED_FILES if (directory / name).is_file()],
        "colormap": _colormap("viridis"),
    }
    summary = directory / "summary.json"
    if summary.is_file():
        payload["facts"] = read_facts(summary)
    return payload


def _georef(inputs: Inputs) -> dict[str, Any] | None:
    ds = inputs.ds
    if "lat_bnds" not in ds.variables or "lon_bnds" not in ds.variables:
        return None
    lat = inputs.array("lat_bnds", 2).astype(np.float64)
    lon = inputs.array("lon_bnds", 2).astype(np.float64)
    if lat.shape != (inputs.rows, 2) or lon.shape != (inputs.cols, 2):
        inputs.fail(
            f"lat_bnds and lon_bnds have shapes {lat.shape} and {lon.shape}, not the map's "
            f"{(inputs.rows, 2)} and {(inputs.cols, 2)}"
        )
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        inputs.fail("lat_bnds and lon_bnds must have no missing values")
    # Rows run north to south; the edges of row r are lat_bnds[r].
    return {
        "north": float(lat[0].max()),
        "south": float(lat[-1].min()),
        "west": float(lon[0].min()),
        "east": float(lon[-1].max()),
    }


def _colormap(name: str) -> str:
    from matplotlib import colormaps

    table = colormaps[name](np.linspace(0.0, 1.0, 256))[:, :3]
    return _packed(np.round(table * 255).astype(np.uint8))


def _arrows(inputs: Inputs) -> dict[str, Any]:
    """The current field on a coarse lattice: (row, col, d_row, d_col) per water point, the
    vectors scaled so that the longest is one lattice spacing."""
    codes, rows, cols = inputs.codes, inputs.rows, inputs.cols
    u = np.nan_to_num(inputs.grid("current_col"))
    v = np.nan_to_num(inputs.grid("current_row"))
    spacing = max(1, math.ceil(cols / ARROWS_ACROSS))
    points = []
    for r in range(spacing // 2, rows, spacing):
        for c in range(spacing // 2, cols, spacing):
            if codes[r, c] == 1 and (u[r, c] or v[r, c]):
                points.append((r, c, v[r, c], u[r, c]))
    longest = max((math.hypot(p[2], p[3]) for p in points), default=0.0)
    scale = spacing * 0.9 / longest if longest > 0 else 0.0
    return {
        "spacing": spacing,
        "points": [[r, c, round(dr * scale, 3), round(dc * scale, 3)] for r, c, dr, dc in points],
    }


def _frame_labels(inputs: Inputs, frames: int) -> list[str]:
    time = inputs.ds["time"]
    steps = inputs.series("step", frames)
    if not np.isfinite(steps).all() or (steps != np.round(steps)).any() or (steps < 0).any():
        inputs.fail("step must hold whole non-negative step numbers")
    if time.ndim != 1 or time.size != frames:
        inputs.fail(f"time has shape {time.shape}, not the {frames} snapshots of density")
    if np.issubdtype(time.dtype, np.datetime64):
        return [
            f"{np.datetime_as_string(t, unit='m').replace('T', ' ')} UTC (step {int(s)})"
            for t, s in zip(inputs.values("time"), steps, strict=True)
        ]
    return [f"step {int(s)}" for s in steps]


def _particles(inputs: Inputs, frames: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The particle counts per snapshot and the positions (rows, columns) of those particles,
    which must lie on the map where they are known."""
    counts = inputs.series("particles", frames, integer=True).astype(np.int64)
    if (counts < 0).any():
        inputs.fail("particles holds negative counts")
    positions = []
    for name, size in (("particle_row", inputs.rows), ("particle_col", inputs.cols)):
        values = inputs.array(name, 2).astype(np.float64)
        if values.shape[0] != frames:
            inputs.fail(f"{name} has {values.shape[0]} snapshots, not {frames}")
        if counts.size and counts.max() > values.shape[1]:
            inputs.fail(
                f"{name} holds {values.shape[1]} particles per snapshot, fewer than the "
                f"{int(counts.max())} that particles counts"
            )
        counted = np.arange(values.shape[1]) < counts[:, None]
        inputs.within(name, np.where(counted, values, np.nan), 0.0, float(size))
        positions.append(values)
    return counts, positions[0], positions[1]


def _run_payload(inputs: Inputs, directory: Path) -> dict[str, Any]:
    ds = inputs.ds
    payload = _common(inputs, directory, "run")
    rows, cols = payload["rows"], payload["cols"]
    inputs.number("steps", integer=True, low=0)
    inputs.number("every", integer=True, low=1)
    density = inputs.grid("density", frames=True, low=0.0)
    if density.shape[0] == 0:
        inputs.fail("density has no snapshots")
    counts, positions_row, positions_col = _particles(inputs, density.shape[0])
    labels = _frame_labels(inputs, density.shape[0])
    wind = inputs.series("wind")
    if wind.size != 2 or not np.isfinite(wind).all():
        inputs.fail(f"wind must hold 2 finite components, not {wind.size} values")
    source_rows, source_cols = inputs.cells("source_row", "source_col")
    sources = [[int(r), int(c)] for r, c in zip(source_rows, source_cols, strict=True)]
    arrows = _arrows(inputs)
    top = float(np.nanmax(density)) if np.isfinite(density).any() else 0.0
    frames = list(range(density.shape[0]))
    stride = max(1, math.ceil(len(frames) / MAX_FRAMES))
    while True:
        kept = frames[::stride]
        if frames and kept[-1] != frames[-1]:
            kept.append(frames[-1])
        grids = _quantised(density[kept], top)
        particles = []
        for k in kept:
            n = int(counts[k])
            # Positions as uint16 fractions of the map's extent: finer than a cell on any map.
            pr = np.round(np.nan_to_num(positions_row[k, :n]) / max(rows, 1) * 65535)
            pc = np.round(np.nan_to_num(positions_col[k, :n]) / max(cols, 1) * 65535)
            pair = np.stack([np.clip(pr, 0, 65535), np.clip(pc, 0, 65535)], axis=1)
            particles.append(_packed(pair.astype("<u2")))
        run = {
            "frames": [labels[k] for k in kept],
            "density": _packed(grids),
            "densityTop": top,
            "particles": particles,
            "particleCounts": [int(counts[k]) for k in kept],
            "arrows": arrows,
            "wind": [float(w) for w in wind],
            "sources": sources,
            "decimated": stride,
        }
        size = len(json.dumps(run))
        if size <= SIZE_BUDGET or stride >= len(frames):
            break
        stride *= 2
    if "oil_released" in ds.variables:
        run["budget"] = _budget(inputs, labels)
    payload["run"] = run
    return payload


#: The parts of an oil spill's budget the page shows, with their headings.
BUDGET_COLUMNS = (
    ("released", "released"),
    ("afloat", "afloat"),
    ("stranded", "stranded"),
    ("left_map", "left the map"),
    ("evaporated", "evaporated"),
    ("dispersed", "dispersed"),
)
#: The most rows of the budget table; longer runs show every k-th snapshot and the last.
BUDGET_ROWS = 200


def _budget(inputs: Inputs, labels: list[str]) -> dict[str, Any]:
    """An oil spill's budget in tonnes at the snapshots (at most ``BUDGET_ROWS`` of them)."""
    count = len(labels)
    kept = list(range(0, count, max(1, math.ceil(count / BUDGET_ROWS))))
    if count and kept[-1] != count - 1:
        kept.append(count - 1)
    ds = inputs.ds
    tonnes = {}
    for part, _ in BUDGET_COLUMNS:
        name = f"oil_{part}"
        if name not in ds.variables:
            inputs.fail(f"{name} is missing from the oil budget")
        values = inputs.series(name).astype(np.float64)
        if values.size != count:
            inputs.fail(f"{name} has {values.size} values for {count} snapshots")
        tonnes[part] = [_number(round(float(values[k]) / 1e3, 4)) for k in kept]
    return {
        "times": [labels[k] for k in kept],
        "columns": [list(c) for c in BUDGET_COLUMNS],
        "tonnes": tonnes,
        "oil": bounded_text(ds.attrs.get("oil_name", "")),
        "amount": bounded_text(ds.attrs.get("oil_amount", "")),
    }


def _ensemble_payload(inputs: Inputs, directory: Path) -> dict[str, Any]:
    ds = inputs.ds
    payload = _common(inputs, directory, "ensemble")
    rows, cols = payload["rows"], payload["cols"]
    inputs.number("members", integer=True, low=1)
    inputs.number("master_seed", integer=True)
    steps = int(inputs.number("steps", integer=True, low=0))
    percentile = float(inputs.number("arrival_percentile", low=0.0, high=100.0))
    probability_any = inputs.grid("probability_any", low=0.0, high=1.0)
    probability_end = inputs.grid("probability_end", low=0.0, high=1.0)
    arrival_low = inputs.grid("arrival_low", low=0.0)
    median = inputs.grid("arrival_median", low=0.0)
    coast_r, coast_c = inputs.cells("coast_row", "coast_col")
    coast_p = inputs.series("coast_probability", coast_r.size).astype(np.float64)
    if not np.isfinite(coast_p).all():
        inputs.fail("coast_probability must have no missing values")
    inputs.within("coast_probability", coast_p, 0.0, 1.0)
    coast_grid = np.full((rows, cols), np.nan)
    coast_grid[coast_r, coast_c] = coast_p
    layers = {
        "probability_any": _quantised(probability_any, 1.0),
        "probability_end": _quantised(probability_end, 1.0),
        # Early arrival is the threat: the earliest step is drawn brightest.
        "arrival_low": _quantised(
            np.where(np.isnan(arrival_low), 0.0, steps + 1 - arrival_low), steps + 1
        ),
        "coast": _quantised(coast_grid, 1.0),
    }
    lat = inputs.series("coast_lat", coast_r.size) if "coast_lat" in ds.variables else None
    lon = inputs.series("coast_lon", coast_r.size) if "coast_lon" in ds.variables else None
    order = np.lexsort((median[coast_r, coast_c], -coast_p))
    # An oil spill's: the expected oil stranded on each coastal cell and the share of members
    # over the threshold there.
    oil_t = oil_p = None
    if "coast_oil_expected" in ds.variables and "coast_oil_probability" in ds.variables:
        oil_t = inputs.series("coast_oil_expected").astype(np.float64)
        oil_p = inputs.series("coast_oil_probability").astype(np.float64)
        if oil_t.size != coast_p.size or oil_p.size != coast_p.size:
            inputs.fail(
                "coast_oil_expected and coast_oil_probability must hold a value per coastal cell"
            )
    clock = _ensemble_clock(inputs, steps)
    table = []
    for k in order[:COAST_ROWS]:
        if coast_p[k] <= 0:
            break
        entry = {
            "row": int(coast_r[k]),
            "col": int(coast_c[k]),
            "probability": float(coast_p[k]),
            "arrival_median": _number(median[coast_r[k], coast_c[k]]),
            "lat": None if lat is None else round(float(lat[k]), 5),
            "lon": None if lon is None else round(float(lon[k]), 5),
        }
        if clock is not None:
            entry.update(_clock_arrival(clock, clock["hours_grid"][coast_r[k], coast_c[k]]))
        if oil_t is not None and oil_p is not None:
            entry["oil_t"] = _number(round(float(oil_t[k]) / 1e3, 4))
            entry["oil_probability"] = _number(float(oil_p[k]))
        table.append(entry)
    members = {}
    for name, variable in ds.data_vars.items():
        if str(name).startswith("member_") and variable.dims == ("member",):
            values = inputs.series(str(name)).astype(np.float64)
            if np.isfinite(values).any():
                low, high = float(np.nanmin(values)), float(np.nanmax(values))
                members[bounded_text(str(name)[len("member_") :])] = [low, high]
    sources = set()
    if "member_source_row" in ds.variables and "member_source_col" in ds.variables:
        ndim = ds["member_source_row"].ndim
        member_rows, member_cols = inputs.cells("member_source_row", "member_source_col", ndim)
        pairs = zip(member_rows.ravel(), member_cols.ravel(), strict=True)
        sources = {(int(r), int(c)) for r, c in pairs}
    payload["ensemble"] = {
        "sources": sorted([r, c] for r, c in sources),
        "layers": {name: _packed(grid) for name, grid in layers.items()},
        "steps": steps,
        "percentile": percentile,
        "coast": table,
        "members": members,
    }
    if clock is not None:
        payload["ensemble"]["clock"] = {
            "release": _utc_label(clock["release"]),
            "hours": clock["hours"],
            "backward": clock["backward"],
        }
    return payload


def _ensemble_clock(inputs: Inputs, steps: int) -> dict[str, Any] | None:
    """An ensemble on forcing's clock: the first release (the time of its step,
    ``first_release_step``, 0 by default), the hours from it to the run's last time, whether
    the run is backward (its hours count back from the release) and the median arrival in hours
    from the release; None for an ensemble in steps (no real ``time``, or no
    ``arrival_median_hours`` in a file of an older version)."""
    ds = inputs.ds
    if "time" not in ds.variables or "arrival_median_hours" not in ds.variables:
        return None
    times = inputs.values("time")
    if not np.issubdtype(times.dtype, np.datetime64):
        return None
    if times.ndim != 1 or times.size != steps + 1 or np.isnat(times).any():
        inputs.fail(f"time must hold the {steps + 1} times of steps 0 to {steps}")
    first = ds.attrs.get("first_release_step", 0)
    if isinstance(first, np.ndarray) and first.size == 1:
        first = first.item()
    if not isinstance(first, int | np.integer) or not 0 <= first <= steps:
        inputs.fail(f"first_release_step must be a step from 0 to {steps}")
    release = np.datetime64(times[int(first)], "ns")
    return {
        "release": release,
        "hours": abs(float((np.datetime64(times[-1], "ns") - release) / np.timedelta64(1, "h"))),
        "backward": ds.attrs.get("direction") == "backward",
        "hours_grid": inputs.grid("arrival_median_hours", low=0.0),
    }


def _clock_arrival(clock: dict[str, Any], hours: float) -> dict[str, Any]:
    """A coastal cell's median arrival in hours from the first release (after it, or before it
    on a backward run) and in UTC."""
    if math.isnan(hours):
        return {"arrival_hours": None, "arrival_utc": None}
    offset = np.timedelta64(round(hours * 3600e9), "ns")
    return {
        "arrival_hours": round(float(hours), 4),
        "arrival_utc": _utc_label(
            clock["release"] - offset if clock["backward"] else clock["release"] + offset
        ),
    }


def _utc_label(time: np.datetime64) -> str:
    from kelvane_lab.scenarios.outputs.clock import utc_text

    return utc_text(time)


def _number(value: float) -> float | None:
    return None if math.isnan(value) else float(value)
