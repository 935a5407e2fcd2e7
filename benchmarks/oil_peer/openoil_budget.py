"""The mass budget of an instantaneous oil spill in OpenDrift's OpenOil, under uniform forcing.

    PEER_PYTHON benchmarks/oil_peer/openoil_budget.py [--oil NAME] [--particles N]
        [--wind M/S] [--current M/S] [--temperature DEGC] [--salinity PSU]
        [--wave-height M] [--volume M3 | --mass T] [--duration H] [--step MIN]
        [--out FILE.json]
    PEER_PYTHON benchmarks/oil_peer/openoil_budget.py --timing [--particles N] [--out FILE.json]
    PEER_PYTHON benchmarks/oil_peer/openoil_budget.py --list-oils GENERIC

Runs in an interpreter of its own with ``opendrift`` and ``bottleneck`` installed (see
``README.md`` beside this file), through OpenOil's public API only: the model, its constant
reader, ``set_config``/``get_config``, ``seed_elements``, ``run`` and the ``result`` Dataset.

The sea is open (no land: the automatic land mask is off and the constant reader's
``land_binary_mask`` is 0) and every input is uniform in space and constant in time: the wind
blows from the west at ``--wind``, the current sets east at ``--current``, the sea is
``--temperature`` °C and ``--salinity`` psu. ``--wave-height`` gives OpenOil a constant
significant wave height (``sea_surface_wave_significant_height``); without it OpenOil derives
the waves from the wind. The whole volume (or mass) is released at the start from one point,
as ``--particles`` elements. Evaporation, emulsification, dispersion and vertical mixing are
on, biodegradation off (OpenOil's default), the oil film thickness fixed at OpenOil's default.

The JSON written (and printed) gives, for the hours 6, 24, 48 and 120 that the run reaches,
the shares of the released oil mass that are evaporated, dispersed, at the surface, submerged
(in the water column, not yet counted as dispersed) and stranded; the water fraction of the
surface oil, its mean kinematic viscosity (m²/s) and density (kg/m³), each weighted by the oil
mass of the surface elements; the wall seconds of making the model, seeding and running
(``seed_and_run``), of the imports, and of the whole process from the start of this script
(the imports included, the interpreter's start-up not); the peak resident memory; the
machine's CPU count and load averages before and after; OpenOil's version and the settings
the run used.

``--timing`` is the timing case: 10,000 particles (``--particles`` changes it), 48 hours in
10-minute steps, the same forcing. OpenOil keeps every stored output of every element in
memory (about 1.6 GB for 10,000 elements stored hourly for 48 hours); ``--output-step 48``
stores the start and the end only, for runs of many more elements. The hours reported are
those among the stored outputs.
"""

from __future__ import annotations

import time

PROCESS_BEGIN = time.perf_counter()

import argparse  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import os  # noqa: E402
import resource  # noqa: E402
import sys  # noqa: E402
import warnings  # noqa: E402
from datetime import datetime, timedelta  # noqa: E402
from pathlib import Path  # noqa: E402

REPORT_HOURS = (6, 24, 48, 120)
# The release: a point in the open northern North Sea at the start of a summer day.
RELEASE_LAT = 57.5
RELEASE_LON = 3.0
RELEASE_RADIUS_M = 50.0
START = datetime(2024, 6, 1, 0, 0)
TIMING = {"particles": 10_000, "duration": 48.0, "step": 10.0}
# OpenOil's settings that bear on the mass budget, reported with every run.
REPORTED_CONFIG = (
    "processes:evaporation",
    "processes:emulsification",
    "processes:dispersion",
    "processes:biodegradation",
    "processes:update_oilfilm_thickness",
    "drift:vertical_mixing",
    "seed:wind_drift_factor",
    "drift:stokes_drift",
    "environment:constant:horizontal_diffusivity",
    "vertical_mixing:diffusivitymodel",
    "environment:fallback:ocean_vertical_diffusivity",
    "environment:fallback:ocean_mixed_layer_thickness",
    "environment:fallback:sea_surface_wave_significant_height",
    "seed:droplet_size_distribution",
    "wave_entrainment:droplet_size_distribution",
    "wave_entrainment:entrainment_rate",
    "seed:oil_film_thickness",
    "general:coastline_action",
    "general:use_auto_landmask",
)


def arguments(argv: list[str] | None = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--oil", default="ALASKA NORTH SLOPE", help="an OpenOil oil name")
    parser.add_argument("--particles", type=int, default=None, help="elements (default 1000)")
    parser.add_argument("--wind", type=float, default=7.0, help="wind from the west, m/s")
    parser.add_argument("--current", type=float, default=0.2, help="eastward current, m/s")
    parser.add_argument("--temperature", type=float, default=12.0, help="sea temperature, °C")
    parser.add_argument("--salinity", type=float, default=35.0, help="salinity, psu")
    parser.add_argument(
        "--wave-height",
        type=float,
        default=None,
        help="significant wave height, m (default: from the wind)",
    )
    amount = parser.add_mutually_exclusive_group()
    amount.add_argument(
        "--volume", type=float, default=None, help="oil volume released, m³ (default 500)"
    )
    amount.add_argument("--mass", type=float, default=None, help="oil mass released, tonnes")
    parser.add_argument("--duration", type=float, default=None, help="hours (default 120)")
    parser.add_argument("--step", type=float, default=None, help="time step, minutes (default 15)")
    parser.add_argument(
        "--weathering-model", default="noaa", help="OpenOil's weathering model (default noaa)"
    )
    parser.add_argument(
        "--output-step", type=float, default=1.0, help="hours between stored outputs (default 1)"
    )
    parser.add_argument("--timing", action="store_true", help="10,000 particles, 48 h, 10 min")
    parser.add_argument("--out", type=Path, default=None, help="JSON file to write")
    parser.add_argument(
        "--list-oils", metavar="TEXT", default=None, help="print matching oil names"
    )
    args = parser.parse_args(argv)
    preset = TIMING if args.timing else {"particles": 1000, "duration": 120.0, "step": 15.0}
    for name, value in preset.items():
        if getattr(args, name) is None:
            setattr(args, name, value)
    if args.volume is None and args.mass is None:
        args.volume = 500.0
    for name in ("particles", "duration", "step", "output_step"):
        if not getattr(args, name) > 0:
            parser.error(f"--{name} must be positive")
    if not (args.duration * 60 / args.step).is_integer():
        parser.error("--duration must be a whole number of --step")
    if not (args.output_step * 60 / args.step).is_integer():
        parser.error("--output-step must be a whole number of --step")
    return args


def forcing(args: argparse.Namespace) -> dict[str, float]:
    """The constant reader's variables: uniform wind and current, the water, no land."""
    variables = {
        "x_wind": args.wind,  # towards the east: a westerly
        "y_wind": 0.0,
        "x_sea_water_velocity": args.current,
        "y_sea_water_velocity": 0.0,
        "sea_water_temperature": args.temperature,  # OpenDrift takes it in °C
        "sea_water_salinity": args.salinity,
        "land_binary_mask": 0.0,
    }
    if args.wave_height is not None:
        variables["sea_surface_wave_significant_height"] = args.wave_height
    return variables


def model(args: argparse.Namespace):
    from opendrift.models.openoil import OpenOil
    from opendrift.readers import reader_constant

    o = OpenOil(loglevel=50, weathering_model=args.weathering_model)
    o.add_reader(reader_constant.Reader(forcing(args)))
    o.set_config("general:use_auto_landmask", False)
    o.set_config("processes:evaporation", True)
    o.set_config("processes:emulsification", True)
    o.set_config("processes:dispersion", True)
    o.set_config("drift:vertical_mixing", True)
    return o


def seed(o, args: argparse.Namespace, volume_m3: float, number: int | None = None) -> None:
    # Seeded at one time, m3_per_hour is the volume released in all.
    o.seed_elements(
        lon=RELEASE_LON,
        lat=RELEASE_LAT,
        radius=RELEASE_RADIUS_M,
        number=args.particles if number is None else number,
        time=START,
        m3_per_hour=volume_m3,
        oil_type=args.oil,
    )


def volume_for_mass(args: argparse.Namespace) -> float:
    """The volume of ``--mass`` tonnes of the oil, by the density OpenOil seeds it with."""
    import numpy as np

    o = model(args)
    seed(o, args, 1.0, number=1)  # one element: its mass is that of the cubic metre
    kg_per_m3 = float(np.asarray(o.elements_scheduled.mass_oil).ravel()[0])
    return args.mass * 1000.0 / kg_per_m3


def budget(o, hours: list[float]) -> dict[str, dict[str, float]]:
    """Shares of the released mass and the surface oil's properties at each of ``hours``."""
    import numpy as np

    r = o.result

    def carried(name: str):
        # An element keeps its last values after it is deactivated.
        return r[name].ffill("time").fillna(0.0)

    oil, evaporated, dispersed = (
        carried("mass_oil"),
        carried("mass_evaporated"),
        carried("mass_dispersed"),
    )
    biodegraded = carried("mass_biodegraded") if "mass_biodegraded" in r else 0.0 * oil
    z = r["z"].ffill("time")
    status = r["status"].ffill("time")
    meanings = str(r["status"].attrs.get("flag_meanings", "")).split()
    values = [int(v) for v in np.atleast_1d(r["status"].attrs.get("flag_values", []))]
    stranded_code = dict(zip(meanings, values, strict=True)).get("stranded")
    total = oil + evaporated + dispersed + biodegraded
    released = float(total.isel(time=0).sum())
    out = {}
    times = r.time.values
    for hour in hours:
        target = np.datetime64(START + timedelta(hours=hour))
        found = np.nonzero(times == target)[0]
        if found.size == 0:
            continue
        i = int(found[0])
        m = oil.isel(time=i).values
        zz = z.isel(time=i).values
        st = status.isel(time=i).values
        stranded = (st == stranded_code) if stranded_code is not None else np.zeros(m.shape, bool)
        surface = (zz >= 0) & ~stranded
        submerged = (zz < 0) & ~stranded
        surface_mass = float(m[surface].sum())

        def weighted(name: str, i: int = i, pick=surface, weights=m) -> float | None:
            return (
                weighted_mean(r[name].isel(time=i).values[pick], weights[pick])
                if name in r
                else None
            )

        out[f"{hour:g}"] = {
            "evaporated": float(evaporated.isel(time=i).sum()) / released,
            "dispersed": float(dispersed.isel(time=i).sum()) / released,
            "surface": surface_mass / released,
            "submerged": float(m[submerged].sum()) / released,
            "stranded": float(m[stranded].sum()) / released,
            "biodegraded": float(biodegraded.isel(time=i).sum()) / released,
            "left_map": 0.0,  # the constant reader covers the globe
            "closure": float(total.isel(time=i).sum()) / released,
            "water_fraction": weighted("water_fraction"),
            "viscosity_m2s": weighted("viscosity"),
            "density_kgm3": weighted("density"),
            "wave_height_m": float(
                np.nanmean(r["sea_surface_wave_significant_height"].isel(time=i).values)
            )
            if "sea_surface_wave_significant_height" in r
            else None,
        }
    return {"released_kg": released, "hours": out}


def weighted_mean(values, weights) -> float | None:
    """The mean of ``values`` weighted by ``weights``, the non-finite values left out; None
    when no weight remains."""
    import numpy as np

    keep = np.isfinite(values) & np.isfinite(weights)
    total = float(weights[keep].sum())
    return float((values[keep] * weights[keep]).sum()) / total if total > 0 else None


def main(argv: list[str] | None = None) -> int:
    args = arguments(argv)
    warnings.simplefilter("ignore")  # the peer's warnings would bury the report
    import opendrift

    if args.list_oils is not None:
        from opendrift.models.openoil import OpenOil

        text = args.list_oils.lower()
        names = sorted({n for n in OpenOil(loglevel=50).oiltypes if text in n.lower()})
        print("\n".join(names))
        return 0
    # Imported before the clock of seeding and running starts; the imports are timed apart.
    import opendrift.models.openoil
    import opendrift.readers.reader_constant

    imported = time.perf_counter() - PROCESS_BEGIN
    volume = args.volume if args.volume is not None else volume_for_mass(args)
    load_before = os.getloadavg()
    begin = time.perf_counter()
    o = model(args)
    seed(o, args, volume)
    o.run(
        duration=timedelta(hours=args.duration),
        time_step=timedelta(minutes=args.step),
        time_step_output=timedelta(hours=args.output_step),
    )
    seeded_and_run = time.perf_counter() - begin
    hours = [h for h in REPORT_HOURS if h <= args.duration]
    if args.duration not in hours:
        hours.append(args.duration)
    result = budget(o, hours)
    config = {key: o.get_config(key) for key in REPORTED_CONFIG if key in o.get_configspec()}
    report = {
        "model": "OpenOil",
        "version": opendrift.__version__,
        "settings": {
            "oil": args.oil,
            "particles": args.particles,
            "wind_from_west_ms": args.wind,
            "current_east_ms": args.current,
            "temperature_c": args.temperature,
            "salinity_psu": args.salinity,
            "wave_height_m": args.wave_height,
            "volume_m3": volume,
            "mass_t": args.mass,
            "duration_h": args.duration,
            "step_min": args.step,
            "output_step_h": args.output_step,
            "release": {"lat": RELEASE_LAT, "lon": RELEASE_LON, "radius_m": RELEASE_RADIUS_M},
            "start": START.isoformat(),
        },
        "model_settings": {"weathering_model": args.weathering_model, **config},
        "particles": args.particles,
        **result,
        "wall_seconds": {
            "seed_and_run": seeded_and_run,
            "process": time.perf_counter() - PROCESS_BEGIN,
            "imports": imported,
        },
        "machine": {
            "cpus": os.cpu_count(),
            "load_before": load_before,
            "load_after": os.getloadavg(),
        },
        "peak_rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
    }
    text = json.dumps(report, indent=2, allow_nan=False, default=_plain)
    if args.out is not None:
        args.out.write_text(text + "\n", encoding="utf-8")
    print(text)
    return 0


def _plain(value: object) -> object:
    """numpy scalars and the like as plain JSON values."""
    if hasattr(value, "item"):
        item = value.item()
        return None if isinstance(item, float) and not math.isfinite(item) else item
    return str(value)


if __name__ == "__main__":
    sys.exit(main())
