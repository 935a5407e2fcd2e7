"""Costs of runs on forcing: the per-step drift update against NumPy copying the same fields in
the same run, reading and regridding a month of hourly currents, and a whole run.

    python benchmarks/forcing_benchmark.py [--repeats N] [--skip-month] [--skip-run]

For maps of 220 x 280 (the bundled Saronic Gulf map), 1,000 x 1,000 and 2,000 x 2,000 cells:
- `interpolate`: the drift of every cell interpolated in time between the two records kept by
  `set_records` (one pass reading the records, writing the drift), the per-step work of a forced
  run;
- `set_drift`: the drift of every cell set from two fields (checked and copied);
- the floor: `np.copyto` of the two fields into two others of the same shape.
Figures are ns per map cell, best of the repeats; the floor is measured beside each one.

A month: a Copernicus-Marine-like file of 720 hourly records (1/24 degree, three depth levels)
over the Saronic Gulf map's box, read with ``open_forcing`` and every record regridded onto the
map (220 x 280 cells) as drift: seconds, and the peak of Python-allocated memory.

A run: ``run`` on the Saronic Gulf map for 48 hours in 10-minute steps with the sample currents
and winds, two sources releasing 10,000 particles in all: seconds end to end.
"""

from __future__ import annotations

import argparse
import tempfile
import time
import tracemalloc
from pathlib import Path

import numpy as np
from fields_benchmark import best_time  # the same timing as the other grid-sized calls
from kelvane_lab._native import Simulator


def measure(rows: int, cols: int, repeats: int) -> tuple[float, float, float]:
    """ns per cell of interpolate, set_drift and the np.copyto floor on a rows x cols map."""
    rng = np.random.default_rng(0)
    sim = Simulator(
        np.ones((rows, cols), dtype=np.int32),
        dt=600.0,
        gamma=0.5,
        flow=0.0,
        number_of_sources=1,
        max_contamination_value=5,
        source_fuel=0,
        random_seed=1,
        kw=0.0,
        kc=1.0,
        triangular=False,
        drift="set",
    )
    sim.reset(-1, np.array([[rows // 2], [cols // 2]], dtype=np.int32))
    fields = [rng.uniform(-0.01, 0.01, (rows, cols)) for _ in range(4)]
    targets = [np.empty((rows, cols)) for _ in range(2)]
    sim.set_records(*fields)
    inner = max(1, 20_000_000 // (rows * cols))

    def copyto() -> None:
        np.copyto(targets[0], fields[0])
        np.copyto(targets[1], fields[1])

    cells = rows * cols
    between = best_time(lambda: sim.interpolate(0.375), repeats, inner)
    setting = best_time(lambda: sim.set_drift(fields[0], fields[1]), repeats, inner)
    floor = best_time(copyto, repeats, inner)
    return between / cells * 1e9, setting / cells * 1e9, floor / cells * 1e9


def month(folder: Path) -> tuple[float, float, int]:
    """Seconds to read and regrid a month of hourly currents, peak MB, file bytes."""
    from kelvane_lab.forcing import open_forcing, samples
    from kelvane_lab.forcing.drift import DriftSeries
    from kelvane_lab.maps import bundled_map_path, load_map
    from kelvane_lab.maps.georef import load_georef

    path = bundled_map_path("saronic_gulf")
    georef = load_georef(path, load_map(path).shape)
    assert georef is not None
    box = samples.saronic_box()
    field = samples.latitude_shear(east_at=0.15, per_degree=-0.08, reference_lat=37.5)
    file = samples.write_cmems_currents(folder / "month.nc", box, "2024-07-01", 720, field)
    tracemalloc.start()
    begin = time.perf_counter()
    currents = open_forcing(file, "currents", box=box)
    series = DriftSeries(georef, currents=currents)
    for t in currents["time"].values.astype("datetime64[ns]").astype(np.int64):
        series.at(int(t))
    elapsed = time.perf_counter() - begin
    peak = tracemalloc.get_traced_memory()[1] / 1e6
    tracemalloc.stop()
    return elapsed, peak, file.stat().st_size


def whole_run(folder: Path) -> tuple[float, int]:
    """Seconds of a 48-hour run of 10-minute steps releasing 10,000 particles; particles."""
    from kelvane_lab.forcing import samples
    from kelvane_lab.maps import bundled_map_path
    from kelvane_lab.scenarios import run

    # 49 hourly records: the hours 0 to 48 of a 48-hour run.
    box = samples.saronic_box()
    field = samples.latitude_shear(east_at=0.15, per_degree=-0.08, reference_lat=37.5, north=0.05)
    currents = samples.write_cmems_currents(folder / "c.nc", box, samples.SAMPLE_START, 49, field)
    winds = samples.write_era5_winds(
        folder / "w.nc", box, samples.SAMPLE_START, 49, samples.uniform(4.0, -6.0)
    )
    begin = time.perf_counter()
    ds = run(
        bundled_map_path("saronic_gulf"),
        sources=[(64, 84), (100, 118)],
        currents=currents,
        winds=winds,
        start=samples.SAMPLE_START,
        duration="48h",
        step="10min",
        release_rate=10_000 / 2 / 48,
        fuel=10_000,
        cap=20,
        every=6,
    )
    return time.perf_counter() - begin, int(ds["particles"].max())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--skip-month", action="store_true")
    parser.add_argument("--skip-run", action="store_true")
    args = parser.parse_args()
    print(
        f"{'cells':>12} {'interpolate ns/cell':>20} {'set_drift ns/cell':>18} "
        f"{'copyto ns/cell':>15} {'interpolate / copyto':>21}"
    )
    for rows, cols in ((220, 280), (1000, 1000), (2000, 2000)):
        between, setting, floor = measure(rows, cols, args.repeats)
        print(
            f"{rows * cols:>12,} {between:>20.2f} {setting:>18.2f} {floor:>15.2f} "
            f"{between / floor:>21.2f}"
        )
    with tempfile.TemporaryDirectory() as folder:
        if not args.skip_month:
            seconds, peak, size = month(Path(folder))
            print(
                f"a month of hourly currents ({size / 1e6:.1f} MB file): read and regridded in "
                f"{seconds:.2f} s, peak {peak:.0f} MB allocated"
            )
        if not args.skip_run:
            seconds, particles = whole_run(Path(folder))
            print(f"48 h in 10 min steps, up to {particles:,} particles: {seconds:.2f} s")


if __name__ == "__main__":
    main()
