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

__all__ = ["SIZE_BUDGET", "ReportError", "read_payload"]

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


class ReportError(ValueError):
    """A folder the report cannot be made from; the message is one line naming what is
    missing."""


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
    except (OSError, ValueError) as error:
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
    """The page's data for the run or ensemble written in ``directory``."""
    directory = Path(directory)
    if not directory.is_dir():
        raise ReportError(f"{str(directory)!r} is not a directory")
    if (directory / "run.nc").is_file():
        ds = _open(directory, "run.nc", RUN_VARIABLES, RUN_ATTRIBUTES)
        with ds:
            return _run_payload(ds, directory)
    if (directory / "ensemble.nc").is_file():
        ds = _open(directory, "ensemble.nc", ENSEMBLE_VARIABLES, ENSEMBLE_ATTRIBUTES)
        with ds:
            return _ensemble_payload(ds, directory)
    raise ReportError(
        f"{str(directory)!r} is not the output of kelvane run or kelvane ensemble: it holds "
        "neither run.nc nor ensemble.nc"
    )


def _common(ds, directory: Path, kind: str) -> dict[str, Any]:
    codes = np.asarray(ds["cell_code"].values)
    rows, cols = codes.shape
    water = codes == 1
    payload: dict[str, Any] = {
        "kind": kind,
        "title": str(ds.attrs.get("title", f"kelvane {kind}")),
        "summary": str(ds.attrs.get("summary", "")),
        "rows": int(rows),
        "cols": int(cols),
        "water": _packed(water.astype(np.uint8)),
        "georef": _georef(ds),
        "attributes": {str(k): _plain(v) for k, v in ds.attrs.items()},
        "files": sorted(p.name for p in directory.iterdir() if p.suffix == ".nc"),
        "colormap": _colormap("viridis"),
    }
    summary = directory / "summary.json"
    if summary.is_file():
        try:
            payload["facts"] = json.loads(summary.read_text())
        except (OSError, ValueError):
            payload["facts"] = {}
    return payload


def _plain(value: object) -> object:
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, np.generic):
        return value.item()
    return value


def _georef(ds) -> dict[str, Any] | None:
    if "lat_bnds" not in ds.variables or "lon_bnds" not in ds.variables:
        return None
    lat = np.asarray(ds["lat_bnds"].values, dtype=np.float64)
    lon = np.asarray(ds["lon_bnds"].values, dtype=np.float64)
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


def _arrows(ds) -> dict[str, Any]:
    """The current field on a coarse lattice: (row, col, d_row, d_col) per water point, the
    vectors scaled so that the longest is one lattice spacing."""
    codes = np.asarray(ds["cell_code"].values)
    rows, cols = codes.shape
    u = np.nan_to_num(np.asarray(ds["current_col"].values, dtype=np.float64))
    v = np.nan_to_num(np.asarray(ds["current_row"].values, dtype=np.float64))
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


def _frame_labels(ds) -> list[str]:
    time = ds["time"]
    steps = np.asarray(ds["step"].values)
    if np.issubdtype(time.dtype, np.datetime64):
        return [
            f"{np.datetime_as_string(t, unit='m').replace('T', ' ')} UTC (step {int(s)})"
            for t, s in zip(time.values, steps, strict=True)
        ]
    return [f"step {int(s)}" for s in steps]


def _run_payload(ds, directory: Path) -> dict[str, Any]:
    payload = _common(ds, directory, "run")
    rows, cols = payload["rows"], payload["cols"]
    density = np.asarray(ds["density"].values, dtype=np.float64)
    positions_row = np.asarray(ds["particle_row"].values, dtype=np.float64)
    positions_col = np.asarray(ds["particle_col"].values, dtype=np.float64)
    counts = np.asarray(ds["particles"].values, dtype=np.int64)
    labels = _frame_labels(ds)
    top = float(np.nanmax(density)) if density.size else 0.0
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
            "arrows": _arrows(ds),
            "wind": [float(w) for w in np.asarray(ds["wind"].values).ravel()[:2]],
            "sources": [
                [int(r), int(c)]
                for r, c in zip(ds["source_row"].values, ds["source_col"].values, strict=True)
            ],
            "decimated": stride,
        }
        size = len(json.dumps(run))
        if size <= SIZE_BUDGET or stride >= len(frames):
            break
        stride *= 2
    if "oil_released" in ds.variables:
        run["budget"] = _budget(ds, labels)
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


def _budget(ds, labels: list[str]) -> dict[str, Any]:
    """An oil spill's budget in tonnes at the snapshots (at most ``BUDGET_ROWS`` of them)."""
    count = len(labels)
    kept = list(range(0, count, max(1, math.ceil(count / BUDGET_ROWS))))
    if count and kept[-1] != count - 1:
        kept.append(count - 1)
    tonnes = {}
    for part, _ in BUDGET_COLUMNS:
        values = np.asarray(ds[f"oil_{part}"].values, dtype=np.float64).ravel()
        if values.size != count:
            raise ReportError(f"oil_{part} has {values.size} values for {count} snapshots")
        tonnes[part] = [_number(round(float(values[k]) / 1e3, 4)) for k in kept]
    return {
        "times": [labels[k] for k in kept],
        "columns": [list(c) for c in BUDGET_COLUMNS],
        "tonnes": tonnes,
        "oil": str(ds.attrs.get("oil_name", "")),
        "amount": str(ds.attrs.get("oil_amount", "")),
    }


def _ensemble_payload(ds, directory: Path) -> dict[str, Any]:
    payload = _common(ds, directory, "ensemble")
    rows, cols = payload["rows"], payload["cols"]
    steps = int(ds.attrs["steps"])
    arrival_low = np.asarray(ds["arrival_low"].values, dtype=np.float64)
    coast_p = np.asarray(ds["coast_probability"].values, dtype=np.float64)
    coast_r = np.asarray(ds["coast_row"].values, dtype=np.int64)
    coast_c = np.asarray(ds["coast_col"].values, dtype=np.int64)
    coast_grid = np.full((rows, cols), np.nan)
    coast_grid[coast_r, coast_c] = coast_p
    layers = {
        "probability_any": _quantised(ds["probability_any"].values, 1.0),
        "probability_end": _quantised(ds["probability_end"].values, 1.0),
        # Early arrival is the threat: the earliest step is drawn brightest.
        "arrival_low": _quantised(
            np.where(np.isnan(arrival_low), 0.0, steps + 1 - arrival_low), steps + 1
        ),
        "coast": _quantised(coast_grid, 1.0),
    }
    median = np.asarray(ds["arrival_median"].values, dtype=np.float64)
    lat = ds["coast_lat"].values if "coast_lat" in ds.variables else None
    lon = ds["coast_lon"].values if "coast_lon" in ds.variables else None
    order = np.lexsort((median[coast_r, coast_c], -coast_p))
    # An oil spill's: the expected oil stranded on each coastal cell and the share of members
    # over the threshold there.
    oil_t = oil_p = None
    if "coast_oil_expected" in ds.variables and "coast_oil_probability" in ds.variables:
        oil_t = np.asarray(ds["coast_oil_expected"].values, dtype=np.float64).ravel()
        oil_p = np.asarray(ds["coast_oil_probability"].values, dtype=np.float64).ravel()
        if oil_t.size != coast_p.size or oil_p.size != coast_p.size:
            raise ReportError(
                "coast_oil_expected and coast_oil_probability must hold a value per coastal cell"
            )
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
        if oil_t is not None and oil_p is not None:
            entry["oil_t"] = _number(round(float(oil_t[k]) / 1e3, 4))
            entry["oil_probability"] = _number(float(oil_p[k]))
        table.append(entry)
    members = {}
    for name, variable in ds.data_vars.items():
        if str(name).startswith("member_") and variable.dims == ("member",):
            values = np.asarray(variable.values, dtype=np.float64)
            if values.size:
                members[str(name)[len("member_") :]] = [float(values.min()), float(values.max())]
    sources = set()
    if "member_source_row" in ds.variables and "member_source_col" in ds.variables:
        member_rows = np.asarray(ds["member_source_row"].values).ravel()
        member_cols = np.asarray(ds["member_source_col"].values).ravel()
        sources = {(int(r), int(c)) for r, c in zip(member_rows, member_cols, strict=True)}
    payload["ensemble"] = {
        "sources": sorted([r, c] for r, c in sources),
        "layers": {name: _packed(grid) for name, grid in layers.items()},
        "steps": steps,
        "percentile": float(ds.attrs["arrival_percentile"]),
        "coast": table,
        "members": members,
    }
    return payload


def _number(value: float) -> float | None:
    return None if math.isnan(value) else float(value)
