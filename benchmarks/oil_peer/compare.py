"""kelvane's oil mass budget against OpenDrift's OpenOil, on the same uniform forcing.

    .venv/bin/python benchmarks/oil_peer/compare.py [--peer-python PATH] [--oil NAME]
        [--particles N] [--wind M/S] [--current M/S] [--temperature DEGC] [--salinity PSU]
        [--wave-height M] [--volume M3 | --mass T] [--duration H] [--step MIN]
        [--peer-json FILE] [--out FILE.json]
    .venv/bin/python benchmarks/oil_peer/compare.py --timing [...]
    .venv/bin/python benchmarks/oil_peer/compare.py --plain [...]

An instantaneous release of ``--volume`` m³ (or ``--mass`` t) of one oil at a point of the open
sea, under a wind from the west of ``--wind`` m/s, an eastward current of ``--current`` m/s,
water at ``--temperature`` °C and ``--salinity`` psu, the same everywhere and at all times.

- OpenOil: ``openoil_budget.py`` beside this file, run in ``--peer-python`` (an environment of
  its own with ``opendrift`` and ``bottleneck``), with a constant reader and no land. Its JSON
  gives the released mass, which kelvane then releases as ``--amount``; ``--peer-json`` reads a
  result saved before instead of running it.
- kelvane: ``kelvane_budget`` writes an all-water map with its georeference around the release
  point (2 km cells, wide enough that the drift stays on it for the run), Copernicus-Marine-like
  currents and ERA5-like winds holding the uniform fields (``kelvane_lab.forcing.samples``),
  and runs ``kelvane run MAP --currents ... --winds ... --oil NAME --amount ...t --particles N``
  with all particles released in the first step and an hourly snapshot, then reads the budget
  from ``run.nc``: ``oil_released``, ``oil_afloat``, ``oil_evaporated``, ``oil_dispersed``,
  ``oil_stranded``, ``oil_left_map`` (kg, along ``time``) and ``oil_water_fraction``.

Both sides give the same JSON shape: per reported hour (6, 24, 48, 120) the shares of the
released mass evaporated, dispersed, at the surface (kelvane's afloat), submerged, stranded and
off the map, the water fraction of the surface oil, and its viscosity and density where the model
reports them; wall seconds of the whole process (timed here, the same way for both) and, for
OpenOil, of making, seeding and running the model. The report is a markdown table of the shares
side by side and the ratio of the process times.

``--timing`` is the timing case: 10,000 particles, 48 hours in 10-minute steps, the same
forcing. ``--plain`` runs kelvane on the same map and files without the oil options (a drift
alone), to check the files and the map.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PEER_SCRIPT = HERE / "openoil_budget.py"
DEFAULT_PEER_PYTHON = "/work/peers/opendrift/bin/python"
HINT = " (--peer-python takes an interpreter with opendrift and bottleneck installed)"

REPORT_HOURS = (6, 24, 48, 120)
SHARES = ("evaporated", "dispersed", "surface", "submerged", "stranded", "left_map")
PROPERTIES = ("water_fraction", "viscosity_m2s", "density_kgm3")

# The scenario's defaults, as openoil_budget.py has them.
DEFAULTS: dict[str, object] = {
    "oil": "ALASKA NORTH SLOPE",
    "particles": 1000,
    "wind_from_west_ms": 7.0,
    "current_east_ms": 0.2,
    "temperature_c": 12.0,
    "salinity_psu": 35.0,
    "wave_height_m": None,
    "volume_m3": 500.0,
    "mass_t": None,
    "duration_h": 120.0,
    "step_min": 15.0,
}
TIMING = {"particles": 10_000, "duration_h": 48.0, "step_min": 10.0}

# Where the release lies (openoil_budget.py's point) and the kelvane map around it.
START = "2024-06-01T00:00"
RELEASE_LAT = 57.5
RELEASE_LON = 3.0
CELL_KM = 2.0
# Map margins around the release, km: upwind and across a few tens of cells; downwind the drift
# of the run (current plus windage) and a margin.
MARGIN_KM = 30.0
FORCING_MARGIN_DEG = 0.5  # the forcing grids extend this far beyond the map
KM_PER_DEG_LAT = 111.195
WINDAGE = 0.03  # kelvane's share of the wind; OpenOil's seed:wind_drift_factor default
DIFFUSIVITY = 1.0  # m²/s, kelvane's default

# The options by which kelvane takes the scenario's water, when its `run` has them: passed
# only if `kelvane run --help` lists them (the report names any missing).
ENVIRONMENT_OPTIONS = {
    "temperature_c": "--water-temperature",
    "salinity_psu": "--salinity",
    "wave_height_m": "--wave-height",
}


# --- kelvane ---


def kelvane_command() -> list[str]:
    """The ``kelvane`` command of this interpreter's kelvane_lab (not whichever ``kelvane`` a
    script's first line or PATH leads to)."""
    return [sys.executable, "-m", "kelvane_lab.cli"]


def drift_km(settings: dict[str, object]) -> float:
    """How far the release drifts east over the run: current plus windage, km."""
    speed = float(settings["current_east_ms"]) + WINDAGE * float(settings["wind_from_west_ms"])
    return abs(speed) * float(settings["duration_h"]) * 3.6


def write_open_sea_map(folder: Path, settings: dict[str, object]):
    """Writes ``open_sea.csv``, all water, with its georeference: 2 km cells around the release,
    reaching ``MARGIN_KM`` past it upwind and across and past the run's drift downwind.
    Returns the map's path, its Georef and the release's cell (row, col)."""
    import numpy as np
    from kelvane_lab.maps.mapmaking import CellSize, box_georef, write_map

    cos_lat = math.cos(math.radians(RELEASE_LAT))
    east_km = drift_km(settings) + MARGIN_KM
    north = RELEASE_LAT + MARGIN_KM / KM_PER_DEG_LAT
    south = RELEASE_LAT - MARGIN_KM / KM_PER_DEG_LAT
    west = RELEASE_LON - MARGIN_KM / (KM_PER_DEG_LAT * cos_lat)
    east = RELEASE_LON + east_km / (KM_PER_DEG_LAT * cos_lat)
    georef = box_georef(north, south, west, east, CellSize(CELL_KM, "km"))
    map_path = write_map(
        folder / "open_sea.csv", np.ones((georef.rows, georef.cols), dtype=np.int32), georef
    )
    source = (
        int((georef.north - RELEASE_LAT) / georef.lat_step),
        int((RELEASE_LON - georef.west) / georef.lon_step),
    )
    return map_path, georef, source


def write_scenario(folder: Path, settings: dict[str, object]) -> dict[str, object]:
    """Writes the open-sea map and the uniform currents and winds over it (and half a degree
    around); returns their paths, the map's Georef, the source cell and the steps per
    snapshot."""
    from kelvane_lab.forcing import samples

    map_path, georef, source = write_open_sea_map(folder, settings)
    box = (
        georef.south - FORCING_MARGIN_DEG,
        georef.north + FORCING_MARGIN_DEG,
        georef.west - FORCING_MARGIN_DEG,
        georef.east + FORCING_MARGIN_DEG,
    )
    records = math.ceil(float(settings["duration_h"])) + 1
    # A wind from the west blows towards the east: positive u10.
    currents = samples.write_cmems_currents(
        folder / "currents.nc",
        box,
        START,
        records,
        samples.uniform(east=float(settings["current_east_ms"]), north=0.0),
    )
    winds = samples.write_era5_winds(
        folder / "winds.nc",
        box,
        START,
        records,
        samples.uniform(east=float(settings["wind_from_west_ms"]), north=0.0),
    )
    step_s = float(settings["step_min"]) * 60.0
    return {
        "map": map_path,
        "currents": currents,
        "winds": winds,
        "source": source,
        "georef": georef,
        "every": max(1, round(3600.0 / step_s)),
    }


def run_help() -> str:
    """The text of ``kelvane run --help``: the options this kelvane offers."""
    return subprocess.run(
        [*kelvane_command(), "run", "--help"], capture_output=True, text=True, check=False
    ).stdout


def kelvane_arguments(
    scenario: dict[str, object],
    settings: dict[str, object],
    out: Path,
    oil: bool,
    offered: str = "",
) -> tuple[list[str], list[str]]:
    """The ``kelvane run`` command line, and the scenario settings it could not pass: those of
    ``ENVIRONMENT_OPTIONS`` whose option ``offered`` (``run_help()``) does not list."""
    particles = int(settings["particles"])
    step_s = float(settings["step_min"]) * 60.0
    row, col = scenario["source"]
    command = [
        *kelvane_command(),
        "run",
        str(scenario["map"]),
        "--currents",
        str(scenario["currents"]),
        "--winds",
        str(scenario["winds"]),
        "--start",
        START,
        "--duration",
        f"{float(settings['duration_h']):g}h",
        "--step",
        f"{step_s:g}s",
        "--source",
        f"{row},{col}",
        "--windage",
        f"{WINDAGE:g}",
        "--diffusivity",
        f"{DIFFUSIVITY:g}",
        "--every",
        str(scenario["every"]),
        "--animation",
        "none",
        "--force",
        "-o",
        str(out),
    ]
    missing: list[str] = []
    if not oil:
        # Every particle in the first step; one stands at the source from the reset, the fuel
        # is the rest.
        plain = ["--release-rate", f"{particles * 3600.0 / step_s:g}", "--cap", str(particles)]
        return [*command, *plain, "--fuel", str(particles - 1)], missing
    mass_t = float(settings["mass_t"])
    command += ["--oil", str(settings["oil"]), "--amount", f"{mass_t:.6g}t"]
    command += ["--particles", str(particles)]
    for key, option in ENVIRONMENT_OPTIONS.items():
        value = settings.get(key)
        if value is None:
            continue
        if option in offered:
            command += [option, f"{float(value):g}"]
        else:
            missing.append(f"{key}={value} ({option} not offered)")
    return command, missing


def kelvane_budget(settings: dict[str, object], oil: bool = True) -> dict[str, object]:
    """kelvane's budget for ``settings`` (the keys of ``DEFAULTS``, with ``mass_t`` given), in
    the JSON shape of ``openoil_budget.py``; with ``oil`` False a plain drift on the same files,
    its particle counts in place of the budget."""
    import kelvane_lab
    import numpy as np
    import xarray as xr

    if oil and settings.get("mass_t") is None:
        raise ValueError("kelvane releases a mass: give mass_t (tonnes)")
    with tempfile.TemporaryDirectory(prefix="kelvane-oil-") as tmp:
        folder = Path(tmp)
        scenario = write_scenario(folder, settings)
        out = folder / "run"
        command, missing = kelvane_arguments(
            scenario, settings, out, oil, run_help() if oil else ""
        )
        load_before = os.getloadavg()
        begin = time.perf_counter()
        done = subprocess.run(command, capture_output=True, text=True, check=False)
        process = time.perf_counter() - begin
        if done.returncode != 0:
            tail = (done.stderr or done.stdout).strip().splitlines()[-3:]
            raise RuntimeError(f"kelvane run failed (exit {done.returncode}): " + " | ".join(tail))
        with xr.open_dataset(out / "run.nc") as ds:
            ds.load()
    times = ds["time"].values
    start = np.datetime64(START)
    duration = float(settings["duration_h"])
    hours = [h for h in REPORT_HOURS if h <= duration] + (
        [] if duration in REPORT_HOURS else [duration]
    )
    budget: dict[str, dict[str, object]] = {}
    for hour in hours:
        found = np.nonzero(times == start + np.timedelta64(int(hour * 3600), "s"))[0]
        if found.size == 0:
            continue
        i = int(found[0])
        if not oil:
            budget[f"{hour:g}"] = _cloud_at(ds, i, hour, settings)
            continue
        released = float(ds["oil_released"].values[i])

        def share(name: str, i: int = i, released: float = released) -> float | None:
            return float(ds[name].values[i]) / released if name in ds and released > 0 else None

        def value(name: str, i: int = i) -> float | None:
            return float(ds[name].values[i]) if name in ds else None

        budget[f"{hour:g}"] = {
            "evaporated": share("oil_evaporated"),
            "dispersed": share("oil_dispersed"),
            "surface": share("oil_afloat"),
            "submerged": share("oil_submerged"),
            "stranded": share("oil_stranded"),
            "left_map": share("oil_left_map"),
            "water_fraction": value("oil_water_fraction"),
            "viscosity_m2s": value("oil_viscosity"),
            "density_kgm3": value("oil_density"),
        }
    georef = scenario["georef"]
    return {
        "model": "kelvane",
        "version": kelvane_lab.__version__,
        "settings": dict(settings),
        "model_settings": {
            "command": ["kelvane", *command[len(kelvane_command()) :]],
            "map": {"rows": georef.rows, "cols": georef.cols, "cell_km": CELL_KM},
            "source": list(scenario["source"]),
            "not_passed": missing,
        },
        "particles": int(settings["particles"]),
        "released_kg": float(ds["oil_released"].values[-1]) if "oil_released" in ds else None,
        "hours": budget,
        "wall_seconds": {"seed_and_run": None, "process": process},
        "machine": {
            "cpus": os.cpu_count(),
            "load_before": load_before,
            "load_after": os.getloadavg(),
        },
    }


def _cloud_at(ds, i: int, hour: float, settings: dict[str, object]) -> dict[str, object]:
    """A plain run's particles at snapshot ``i``: how many are on the map, and how far their
    centroid lies east and north of the release, in km, against the uniform drift's."""
    import numpy as np

    lat = ds["particle_lat"].values[i]
    lon = ds["particle_lon"].values[i]
    keep = np.isfinite(lat) & np.isfinite(lon)
    per_deg_lon = KM_PER_DEG_LAT * math.cos(math.radians(RELEASE_LAT))
    return {
        "particles": int(keep.sum()),
        "east_km": float((lon[keep].mean() - RELEASE_LON) * per_deg_lon),
        "north_km": float((lat[keep].mean() - RELEASE_LAT) * KM_PER_DEG_LAT),
        "uniform_drift_east_km": drift_km({**settings, "duration_h": hour}),
    }


# --- OpenOil ---


def peer_arguments(settings: dict[str, object]) -> list[str]:
    args = [
        "--oil",
        str(settings["oil"]),
        "--particles",
        str(settings["particles"]),
        "--wind",
        str(settings["wind_from_west_ms"]),
        "--current",
        str(settings["current_east_ms"]),
        "--temperature",
        str(settings["temperature_c"]),
        "--salinity",
        str(settings["salinity_psu"]),
        "--duration",
        str(settings["duration_h"]),
        "--step",
        str(settings["step_min"]),
    ]
    if settings.get("wave_height_m") is not None:
        args += ["--wave-height", str(settings["wave_height_m"])]
    if settings.get("mass_t") is not None:
        args += ["--mass", str(settings["mass_t"])]
    else:
        args += ["--volume", str(settings["volume_m3"])]
    return args


def openoil_budget(python: str, settings: dict[str, object]) -> dict[str, object]:
    """OpenOil's budget from ``openoil_budget.py`` in the peer's interpreter."""
    if not Path(python).exists():
        raise LookupError(f"no interpreter at {python}{HINT}")
    with tempfile.TemporaryDirectory(prefix="openoil-") as tmp:
        out = Path(tmp) / "openoil.json"
        begin = time.perf_counter()
        done = subprocess.run(
            [python, str(PEER_SCRIPT), *peer_arguments(settings), "--out", str(out)],
            capture_output=True,
            text=True,
            check=False,
        )
        process = time.perf_counter() - begin
        if done.returncode != 0 or not out.exists():
            tail = (done.stderr or done.stdout).strip().splitlines()[-3:]
            raise LookupError(
                f"OpenOil failed (exit {done.returncode}): " + " | ".join(tail) + HINT
            )
        result = json.loads(out.read_text(encoding="utf-8"))
    # Timed here like kelvane's: the interpreter's start-up included.
    result["wall_seconds"]["process"] = process
    return result


# --- the report ---


def percent(value: object) -> str:
    return "-" if value is None else f"{100 * float(value):.1f}"


def plain(value: object, digits: int = 3) -> str:
    return "-" if value is None else f"{float(value):.{digits}g}"


def table(peer: dict[str, object], ours: dict[str, object]) -> str:
    """The markdown table of the two budgets side by side, and the timing line."""
    lines = [
        f"{ours['settings']['oil']}, {peer['particles']} particles (OpenOil {peer['version']}, "
        f"kelvane {ours['version']}); shares of the released mass in %",
        "",
        "| hour | model | "
        + " | ".join(SHARES)
        + " | water fraction | viscosity m²/s | density kg/m³ |",
        "|---|---|" + "---:|" * (len(SHARES) + 3),
    ]
    for hour in peer["hours"]:
        for name, result in (("OpenOil", peer), ("kelvane", ours)):
            row = result["hours"].get(hour, {})
            cells = [percent(row.get(key)) for key in SHARES]
            cells += [
                plain(row.get("water_fraction")),
                plain(row.get("viscosity_m2s")),
                plain(row.get("density_kgm3"), 4),
            ]
            lines.append(f"| {hour} | {name} | " + " | ".join(cells) + " |")
    theirs, mine = peer["wall_seconds"]["process"], ours["wall_seconds"]["process"]
    lines += [
        "",
        f"Process wall time: OpenOil {theirs:.1f} s (model, seeding and run "
        f"{peer['wall_seconds']['seed_and_run']:.1f} s), kelvane {mine:.2f} s; "
        f"OpenOil / kelvane = {theirs / mine:.1f}.",
    ]
    missing = ours["model_settings"].get("not_passed")
    if missing:
        lines.append("Not passed to kelvane (it keeps its own): " + ", ".join(missing) + ".")
    return "\n".join(lines)


def settings_from(args: argparse.Namespace) -> dict[str, object]:
    settings = dict(DEFAULTS)
    if args.timing:
        settings.update(TIMING)
    given = {
        "oil": args.oil,
        "particles": args.particles,
        "wind_from_west_ms": args.wind,
        "current_east_ms": args.current,
        "temperature_c": args.temperature,
        "salinity_psu": args.salinity,
        "wave_height_m": args.wave_height,
        "volume_m3": args.volume,
        "mass_t": args.mass,
        "duration_h": args.duration,
        "step_min": args.step,
    }
    settings.update({key: value for key, value in given.items() if value is not None})
    return settings


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer-python", default=DEFAULT_PEER_PYTHON)
    parser.add_argument("--peer-json", type=Path, default=None, help="a saved OpenOil result")
    parser.add_argument("--oil", default=None)
    parser.add_argument("--particles", type=int, default=None)
    parser.add_argument("--wind", type=float, default=None, help="from the west, m/s")
    parser.add_argument("--current", type=float, default=None, help="eastward, m/s")
    parser.add_argument("--temperature", type=float, default=None, help="°C")
    parser.add_argument("--salinity", type=float, default=None, help="psu")
    parser.add_argument("--wave-height", type=float, default=None, help="m")
    amount = parser.add_mutually_exclusive_group()
    amount.add_argument("--volume", type=float, default=None, help="m³")
    amount.add_argument("--mass", type=float, default=None, help="t")
    parser.add_argument("--duration", type=float, default=None, help="hours")
    parser.add_argument("--step", type=float, default=None, help="minutes")
    parser.add_argument("--timing", action="store_true", help="10,000 particles, 48 h, 10 min")
    parser.add_argument("--plain", action="store_true", help="kelvane alone, without oil")
    parser.add_argument("--out", type=Path, default=None, help="JSON file of both results")
    args = parser.parse_args(argv)
    settings = settings_from(args)
    if args.plain:
        result = kelvane_budget(settings, oil=False)
        print(json.dumps(result, indent=2))
        return 0
    try:
        if args.peer_json is not None:
            peer = json.loads(args.peer_json.read_text(encoding="utf-8"))
            settings.update(peer["settings"])
        else:
            peer = openoil_budget(args.peer_python, settings)
    except LookupError as error:
        print(f"compare: {error}", file=sys.stderr)
        return 1
    # kelvane releases the mass OpenOil released.
    settings["mass_t"] = peer["released_kg"] / 1000.0
    try:
        ours = kelvane_budget(settings)
    except (RuntimeError, KeyError) as error:
        print(f"compare: kelvane: {error}", file=sys.stderr)
        return 1
    print(table(peer, ours))
    if args.out is not None:
        args.out.write_text(json.dumps({"openoil": peer, "kelvane": ours}, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
