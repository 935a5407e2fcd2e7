"""kelvane's run on forcing against OpenDrift and OceanParcels on the same files and particles.

    python benchmarks/peer_benchmark.py [--peer-python PATH] [--particles N] [--repeats K]
                                        [--source ROW,COL]

The sample currents (Copernicus-Marine-like) and winds (ERA5-like) over the bundled Saronic
Gulf map, the fields of ``kelvane samples`` for the 49 hourly records of a 48-hour run, and the
map's land as a ``land_binary_mask`` file are written into a temporary folder. On them, each
model drifts N particles released at once at the start from one point for 48 hours in 10-minute
steps, with the currents, 3 % of the 10 m wind and a horizontal diffusivity of 1 m²/s;
particles do not move onto land (a move that would end on land is not made) and leave the run
when they leave the map. The default point, the map's cell (160, 120),
lies in open water that the 48-hour drift does not leave, so that the agreement check compares
the drift rather than the models' treatments of the coast; ``--source 64,84`` (the forcing
benchmark's first source) drifts onto the coast.

- kelvane: ``run`` end to end (reading the files, regridding every record onto the map, the
  steps, the output Dataset), no cap on the particles per cell;
- OpenDrift: ``OceanDrift`` with one ``reader_netCDF_CF_generic`` reader per file, the map's
  land as its land mask (``general:coastline_action`` ``previous``), its default Euler
  advection, ``wind_drift_factor`` 0.03 and a constant horizontal diffusivity;
- Parcels: a ``FieldSet`` from the files (the top depth level of the currents), JIT particles,
  ``AdvectionRK4``, a windage kernel, ``DiffusionUniformKh`` and a kernel that keeps particles
  off the map's land; the kernels are compiled in every timed run.

Each peer runs in the interpreter given by ``--peer-python`` (an environment of its own with
``opendrift`` and ``parcels<4``: Parcels 4 has no JIT particles), timed there from the
construction of its readers or field set to the end of the run, its import not included. A
peer that is not installed there is skipped with the reason. Times are seconds, best of the
repeats, and each peer's as a ratio to kelvane's measured in the same run.

The models differ: kelvane moves particles within the map's grid of cells (their drift and
land are the cell's), the peers in continuous coordinates with the fields interpolated at each
particle; kelvane releases the particles in the first step, after its moves, so they drift one
step less. The agreement check is rough: the centroid of the particles after 48 h in each model,
the distance in km from kelvane's, and the spread (root-mean-square distance from the centroid).
"""

from __future__ import annotations

import argparse
import json
import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HOURS = 48
STEP_SECONDS = 600
WINDAGE = 0.03
DIFFUSIVITY = 1.0  # m²/s
RECORDS = HOURS + 1  # the hours 0 to 48 of the run
RESULT = "peer-result "
UNAVAILABLE = "peer-unavailable "
EARTH_RADIUS_KM = 6371.0
HINT = ' (--peer-python takes an interpreter with opendrift and "parcels<4" installed)'


def write_forcing(folder: Path, source: tuple[int, int]) -> dict[str, object]:
    """Writes the currents, the winds and the map's land mask; their paths and the release."""
    import netCDF4
    import numpy as np
    from kelvane_lab.forcing import samples
    from kelvane_lab.maps import bundled_map_path, load_map
    from kelvane_lab.maps.georef import load_georef

    path = bundled_map_path("saronic_gulf")
    codes = load_map(path)
    georef = load_georef(path, codes.shape)
    assert georef is not None
    box = samples.saronic_box()
    # The fields of `kelvane samples`: a sheared current and a turning breeze over a northerly.
    currents = samples.latitude_shear(
        east_at=0.15, per_degree=-0.08, reference_lat=(box[0] + box[1]) / 2, north=0.05
    )

    def breeze(hours: np.ndarray, lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, ...]:
        angle = 2 * np.pi * hours / 24.0 + 0 * lat + 0 * lon
        return 3.0 * np.cos(angle), -5.0 + 3.0 * np.sin(angle)

    start = samples.SAMPLE_START
    files = {
        "currents": samples.write_cmems_currents(
            folder / "cmems_currents.nc", box, start, RECORDS, currents
        ),
        "winds": samples.write_era5_winds(folder / "era5_winds.nc", box, start, RECORDS, breeze),
        "land": folder / "land.nc",
    }
    # The map's land on its cell centres, latitude ascending, 1 on land and 0 on water.
    with netCDF4.Dataset(files["land"], "w") as nc:
        nc.createDimension("latitude", georef.rows)
        nc.createDimension("longitude", georef.cols)
        for name, values, units in (
            ("latitude", georef.latitudes()[::-1], "degrees_north"),
            ("longitude", georef.longitudes(), "degrees_east"),
        ):
            axis = nc.createVariable(name, "f8", (name,))
            axis.standard_name = name
            axis.units = units
            axis[:] = values
        land = nc.createVariable("land_binary_mask", "f4", ("latitude", "longitude"))
        land.standard_name = "land_binary_mask"
        land.units = "1"
        land[:] = (codes == 0)[::-1].astype(np.float32)
    row, col = source
    return {
        "files": {name: str(file) for name, file in files.items()},
        "map": str(path),
        # A particle at (row, col) in kelvane's continuous coordinates: row 0.0 is the northern
        # edge, column 0.0 the western edge.
        "lat": georef.north - row * georef.lat_step,
        "lon": georef.west + col * georef.lon_step,
        "start": start,
        "source": list(source),
    }


def cloud(lat, lon) -> dict[str, object]:
    """Particles left, centroid and the root-mean-square distance from it in km."""
    import numpy as np

    lat = np.asarray(lat, dtype=np.float64)
    lon = np.asarray(lon, dtype=np.float64)
    keep = np.isfinite(lat) & np.isfinite(lon)
    lat, lon = lat[keep], lon[keep]
    centre = (float(lat.mean()), float(lon.mean()))
    spread = math.sqrt(float(np.mean(distance_km(centre, (lat, lon)) ** 2)))
    return {"particles": int(lat.size), "centroid": centre, "spread_km": spread}


def distance_km(a, b):
    """Great-circle distance in km between (lat, lon) pairs (scalars or arrays), degrees."""
    import numpy as np

    lat1, lon1 = np.radians(a[0]), np.radians(a[1])
    lat2, lon2 = np.radians(b[0]), np.radians(b[1])
    h = (
        np.sin((lat2 - lat1) / 2) ** 2
        + np.cos(lat1) * np.cos(lat2) * np.sin((lon2 - lon1) / 2) ** 2
    )
    return 2 * EARTH_RADIUS_KM * np.arcsin(np.sqrt(h))


def kelvane_run(setup: dict[str, object], particles: int, repeats: int) -> dict[str, object]:
    """Best seconds of kelvane's run end to end and its particle cloud after 48 h."""
    import kelvane_lab
    from fields_benchmark import best_time  # the same timing as the other benchmarks
    from kelvane_lab.scenarios import run

    files = setup["files"]
    kept = {}

    def once() -> None:
        # One particle stands at the source from the reset; the rest are released in the
        # first step (its emission is `release_rate` * 600 s / 3600 s, capped by the fuel).
        kept["ds"] = run(
            setup["map"],
            sources=[tuple(setup["source"])],
            currents=files["currents"],
            winds=files["winds"],
            start=setup["start"],
            duration=f"{HOURS}h",
            step=f"{STEP_SECONDS}s",
            windage=WINDAGE,
            diffusivity=DIFFUSIVITY,
            release_rate=particles * 3600 / STEP_SECONDS,
            fuel=particles - 1,
            cap=particles,
            every=HOURS * 3600 // STEP_SECONDS,
        )

    seconds = best_time(once, repeats, 1)
    ds = kept["ds"]
    result = cloud(ds["particle_lat"].values[-1], ds["particle_lon"].values[-1])
    result.update(seconds=seconds, version=kelvane_lab.__version__, what="run, cell by cell")
    return result


def peer_run(
    python: str, peer: str, setup: dict[str, object], particles: int, repeats: int, folder: Path
) -> dict[str, object]:
    """A peer's result from its own interpreter, or {"skipped": reason}."""
    if not Path(python).exists():
        return {"skipped": f"no interpreter at {python}"}
    config = folder / f"{peer}.json"
    config.write_text(json.dumps({**setup, "particles": particles, "repeats": repeats}))
    done = subprocess.run(
        [python, str(Path(__file__).resolve()), "--worker", peer, "--config", str(config)],
        capture_output=True,
        text=True,
        check=False,
    )
    for line in done.stdout.splitlines():
        if line.startswith(RESULT):
            return json.loads(line[len(RESULT) :])
        if line.startswith(UNAVAILABLE):
            return {"skipped": line[len(UNAVAILABLE) :]}
    tail = (done.stderr or done.stdout).strip().splitlines()[-5:]
    return {"skipped": f"failed (exit {done.returncode}): " + " | ".join(tail)}


# --- run in the peers' interpreter: numpy and the peer only, no kelvane ---


def best_of(call, repeats: int) -> float:
    """Best seconds of one call over the repeats (``fields_benchmark.best_time`` with one call a
    batch; the peers' interpreter does not have kelvane to import it from)."""
    best = float("inf")
    for _ in range(repeats):
        begin = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - begin)
    return best


def opendrift_worker(config: dict[str, object]) -> dict[str, object]:
    import datetime
    import logging

    begin = time.perf_counter()
    try:
        import opendrift
        from opendrift.models.oceandrift import OceanDrift
        from opendrift.readers.reader_netCDF_CF_generic import Reader
    except ImportError as error:
        raise LookupError(
            f"OpenDrift is not importable in {sys.executable}: {error}{HINT}"
        ) from None
    imported = time.perf_counter() - begin
    logging.getLogger("opendrift").setLevel(logging.ERROR)
    files = config["files"]
    start = datetime.datetime.fromisoformat(config["start"])
    kept = {}

    def once() -> None:
        model = OceanDrift(loglevel=50)
        model.add_reader([Reader(files["currents"]), Reader(files["winds"]), Reader(files["land"])])
        model.set_config("general:use_auto_landmask", False)  # the map's land, not GSHHG's
        model.set_config("general:coastline_action", "previous")
        model.set_config("drift:stokes_drift", False)
        model.set_config("drift:vertical_advection", False)
        model.set_config("environment:constant:horizontal_diffusivity", DIFFUSIVITY)
        model.seed_elements(
            lon=config["lon"],
            lat=config["lat"],
            time=start,
            number=config["particles"],
            radius=0,
            z=0,
            wind_drift_factor=WINDAGE,
        )
        model.run(
            duration=datetime.timedelta(hours=HOURS),
            time_step=STEP_SECONDS,
            time_step_output=datetime.timedelta(hours=HOURS),
        )
        kept["model"] = model

    seconds = best_of(once, config["repeats"])
    model = kept["model"]
    result = cloud(model.elements.lat, model.elements.lon)
    scheme = model.get_config("drift:advection_scheme")
    result.update(
        seconds=seconds,
        imported=imported,
        version=opendrift.__version__,
        what=f"OceanDrift, {scheme}",
    )
    return result


# Parcels kernels, compiled to C by Parcels: `particle_dlon`/`particle_dlat` (the step's move so
# far), `math` and `StatusCode` are its names in the kernels' language.
def windage_kernel(particle, fieldset, time):
    uw = fieldset.UW[time, particle.depth, particle.lat, particle.lon]
    vw = fieldset.VW[time, particle.depth, particle.lat, particle.lon]
    per_degree = 1852.0 * 60.0  # metres in a degree of latitude
    east = fieldset.windage * uw * particle.dt / per_degree
    particle_dlon += east / math.cos(particle.lat * math.pi / 180.0)  # noqa: F821, F841
    particle_dlat += fieldset.windage * vw * particle.dt / per_degree  # noqa: F821, F841


def keep_off_land_kernel(particle, fieldset, time):
    lat = particle.lat + particle_dlat  # noqa: F821
    lon = particle.lon + particle_dlon  # noqa: F821
    if fieldset.land[time, particle.depth, lat, lon] > 0.5:
        particle_dlon = 0  # noqa: F841
        particle_dlat = 0  # noqa: F841


def leave_outside_kernel(particle, fieldset, time):
    if particle.state == StatusCode.ErrorOutOfBounds:  # noqa: F821
        particle.delete()


def parcels_worker(config: dict[str, object]) -> dict[str, object]:
    import datetime

    import numpy as np

    begin = time.perf_counter()
    try:
        import parcels
    except ImportError as error:
        raise LookupError(f"Parcels is not importable in {sys.executable}: {error}{HINT}") from None
    if not hasattr(parcels, "JITParticle"):
        raise LookupError(
            f"Parcels {parcels.__version__} in {sys.executable} has no JIT particles{HINT}"
        )
    from parcels import (
        AdvectionRK4,
        DiffusionUniformKh,
        Field,
        FieldSet,
        JITParticle,
        ParticleSet,
    )

    imported = time.perf_counter() - begin
    files = config["files"]
    n = config["particles"]
    kept = {}

    def once() -> None:
        dims = {"lon": "longitude", "lat": "latitude", "depth": "depth", "time": "time"}
        fieldset = FieldSet.from_netcdf(
            {"U": files["currents"], "V": files["currents"]},
            {"U": "uo", "V": "vo"},
            dims,
            indices={"depth": [0]},
        )
        wind_dims = {"lon": "longitude", "lat": "latitude", "time": "valid_time"}
        for name, variable in (("UW", "u10"), ("VW", "v10")):
            fieldset.add_field(Field.from_netcdf(files["winds"], (name, variable), wind_dims))
        fieldset.add_field(
            Field.from_netcdf(
                files["land"],
                ("land", "land_binary_mask"),
                {"lon": "longitude", "lat": "latitude"},
                interp_method="nearest",
            )
        )
        fieldset.add_constant_field("Kh_zonal", DIFFUSIVITY, mesh="spherical")
        fieldset.add_constant_field("Kh_meridional", DIFFUSIVITY, mesh="spherical")
        fieldset.add_constant("windage", WINDAGE)
        pset = ParticleSet(
            fieldset,
            pclass=JITParticle,
            lon=np.full(n, config["lon"]),
            lat=np.full(n, config["lat"]),
            depth=np.full(n, fieldset.U.grid.depth[0]),
            time=np.zeros(n),
        )
        pset.execute(
            [
                AdvectionRK4,
                windage_kernel,
                DiffusionUniformKh,
                keep_off_land_kernel,
                leave_outside_kernel,
            ],
            runtime=datetime.timedelta(hours=HOURS),
            dt=datetime.timedelta(seconds=STEP_SECONDS),
            verbose_progress=False,
        )
        kept["pset"] = pset

    seconds = best_of(once, config["repeats"])
    pset = kept["pset"]
    result = cloud(pset.lat, pset.lon)
    result.update(seconds=seconds, imported=imported, version=parcels.__version__, what="JIT, RK4")
    return result


def worker(peer: str, config_path: str) -> int:
    import warnings

    warnings.simplefilter("ignore")  # the peers' warnings would bury the one line read back
    config = json.loads(Path(config_path).read_text())
    run_peer = {"opendrift": opendrift_worker, "parcels": parcels_worker}[peer]
    try:
        result = run_peer(config)
    except LookupError as error:
        print(UNAVAILABLE + str(error), flush=True)
        return 0
    print(RESULT + json.dumps(result), flush=True)
    return 0


# --- the report ---


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--peer-python",
        default=sys.executable,
        help="interpreter with opendrift and parcels<4 installed (default: this one)",
    )
    parser.add_argument("--particles", type=int, default=10_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument(
        "--source",
        default="160,120",
        help="row,column of the release on the Saronic Gulf map (default: 160,120)",
    )
    parser.add_argument("--worker", choices=("opendrift", "parcels"), help=argparse.SUPPRESS)
    parser.add_argument("--config", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        sys.exit(worker(args.worker, args.config))
    from kelvane_lab.scenarios import ScenarioError

    if args.particles < 2:
        parser.error("--particles must be at least 2")
    try:
        row, col = (int(v) for v in args.source.split(","))
    except ValueError:
        parser.error(f"--source takes ROW,COL, got {args.source!r}")

    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        setup = write_forcing(folder, (row, col))
        try:
            results = {"kelvane": kelvane_run(setup, args.particles, args.repeats)}
        except ScenarioError as error:
            parser.error(str(error))
        for peer, label in (("opendrift", "OpenDrift"), ("parcels", "Parcels")):
            result = peer_run(args.peer_python, peer, setup, args.particles, args.repeats, folder)
            if "skipped" in result:
                print(f"{label} skipped: {result['skipped']}")
            else:
                results[label] = result

    print(
        f"{args.particles:,} particles from the cell ({row}, {col}), {HOURS} h in "
        f"{STEP_SECONDS // 60}-minute steps, currents + {WINDAGE:.0%} windage, "
        f"K = {DIFFUSIVITY:g} m²/s, best of {args.repeats}"
    )
    print(
        f"{'model':<38} {'seconds':>8} {'/ kelvane':>10} {'particles':>10} "
        f"{'centroid lat, lon':>19} {'from kelvane':>13} {'spread':>8}"
    )
    reference = results["kelvane"]
    for label, result in results.items():
        centre = result["centroid"]
        apart = float(distance_km(reference["centroid"], centre))
        model = f"{label} {result['version']} ({result['what']})"
        print(
            f"{model:<38} {result['seconds']:>8.2f} "
            f"{result['seconds'] / reference['seconds']:>10.2f} {result['particles']:>10,} "
            f"{centre[0]:>9.4f}, {centre[1]:>8.4f} {apart:>10.2f} km "
            f"{result['spread_km']:>5.2f} km"
        )
    for label, result in results.items():
        if "imported" in result:
            print(f"importing {label} took {result['imported']:.2f} s (not timed above)")
    print(
        "The models differ: kelvane moves particles cell by cell on the map's grid, the peers in "
        "continuous coordinates; the centroids and spreads are a rough agreement check."
    )


if __name__ == "__main__":
    main()
