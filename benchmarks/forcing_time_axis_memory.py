"""Memory of a run on forcing against the length of its forcing file's time axis.

    python benchmarks/forcing_time_axis_memory.py [--records 13 100000 1000000 ...]

For each length, a Copernicus-Marine-like currents file over the bundled Saronic Gulf map's box
(1/24 degree, three depth levels) holds that many hourly records, its time axis written whole
and its velocities only over a 6-hour run's window in the middle of it (the other records left
unwritten, so that the file stays small on disk). Each length is measured in a fresh process:

- `open_forcing`: the peak of Python-allocated memory (tracemalloc) while the run's box and
  window are read from the file;
- `run`: the process's peak resident memory (``VmHWM``, or ``ru_maxrss`` where there is no
  ``/proc``) after a 6-hour run in 30-minute steps on the file, from the start of the
  interpreter (imports included).

A run reads only its window's records, so both figures should stay flat as the file grows.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

RECORDS = (13, 100_000, 1_000_000)
# Early enough for 3,000,000 hourly records (342 years) to end within datetime64[ns]'s range.
START = "1700-01-01T00:00"
# The run's window: 6 hours from the middle of the file, its 7 records and one on each side.
DURATION_HOURS = 6

CHILD = r"""
import json, resource, sys, tracemalloc
import numpy as np
from kelvane_lab.forcing import open_forcing, samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import run

path, records, what = sys.argv[1], int(sys.argv[2]), sys.argv[3]
middle = max(records // 2 - 6, 0)
start = np.datetime64("1700-01-01T00:00", "ns") + np.timedelta64(middle, "h")
end = start + np.timedelta64(6, "h")
box = samples.saronic_box()
if what == "open_forcing":
    tracemalloc.start()
    ds = open_forcing(path, "currents", box=box, start=start, end=end)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    print(json.dumps({"peak": peak, "records_read": int(ds.sizes["time"])}))
else:
    ds = run(
        bundled_map_path("saronic_gulf"),
        currents=path,
        sources=[(72, 140)],
        start=str(start)[:16],
        duration="6h",
        step="30min",
        diffusivity=0.0,
        release_rate=0.0,
        every=1,
    )
    # VmHWM: the peak of this process's own memory (ru_maxrss keeps the parent's peak,
    # inherited through fork, across exec).
    try:
        with open("/proc/self/status") as status:
            rss = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:")) * 1024
    except OSError:
        rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"peak": rss, "steps": int(ds.sizes["step"])}))
"""


def write(path: Path, records: int) -> None:
    """The file of ``records`` hourly records, written over the window's records alone."""
    from kelvane_lab.forcing import samples

    middle = max(records // 2 - 6, 0)
    window = range(max(middle - 1, 0), min(middle + DURATION_HOURS + 2, records))
    samples.write_cmems_currents(
        path, samples.saronic_box(), START, records, samples.uniform(0.2, 0.0), written=window
    )


def measure(path: Path, records: int, what: str) -> dict[str, int]:
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(path), str(records), what],
        check=True,
        capture_output=True,
        text=True,
    )
    result: dict[str, int] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, nargs="+", default=list(RECORDS))
    args = parser.parse_args()
    print(f"{'records':>10} {'file MB':>8} {'open_forcing MB':>16} {'run RSS MB':>11}")
    with tempfile.TemporaryDirectory() as folder:
        for records in args.records:
            path = Path(folder) / f"long_{records}.nc"
            write(path, records)
            opened = measure(path, records, "open_forcing")
            ran = measure(path, records, "run")
            print(
                f"{records:>10,} {path.stat().st_size / 1e6:>8.1f} "
                f"{opened['peak'] / 1e6:>16.1f} {ran['peak'] / 1e6:>11.1f}",
                flush=True,
            )
            path.unlink()


if __name__ == "__main__":
    main()
