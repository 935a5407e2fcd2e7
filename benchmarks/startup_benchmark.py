"""Start-up of the ``kelvane`` command: what its commands import and how long that takes.

    python benchmarks/startup_benchmark.py [--repeats 5] [--steps 20]

Each figure is the best of ``--repeats`` fresh processes of this interpreter:

- the import time of the command's entry (``import kelvane_lab.cli.app``, what every command
  imports before typer parses its arguments) and of a whole ``kelvane run`` on the bundled
  64 x 64 Saronic Gulf map (``--steps`` steps, no animation, into a temporary folder), from
  ``python -X importtime``: the sum of the outermost imports the process makes, less those the
  interpreter makes for ``python -c pass``;
- the wall time of ``python -m kelvane_lab.cli --help``, ``run --help``, ``ensemble --help``
  and of that run, start to end;
- the heavy modules (the extras' libraries) each of them leaves in ``sys.modules``.

Prints a markdown table. Run on a quiet machine: the figures are wall-clock times.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

#: The extras' libraries whose import a command should make only when it uses them.
HEAVY = (
    "xarray",
    "pandas",
    "netCDF4",
    "cftime",
    "matplotlib",
    "PIL",
    "imageio",
    "rasterio",
    "pyproj",
    "scipy",
    "shapely",
    "pyogrio",
    "ray",
    "adios_db",
    "global_land_mask",
    "cfgrib",
    "eccodes",
    "torch",
    "gymnasium",
)

IMPORT_LINE = re.compile(r"^import time:\s+(\d+) \|\s+(\d+) \|( *)(\S+)$")

#: What a process runs, as its arguments after the interpreter's.
ENTRY = ["-c", "import kelvane_lab.cli.app"]
HELP = {
    "kelvane --help": ["--help"],
    "kelvane run --help": ["run", "--help"],
    "kelvane ensemble --help": ["ensemble", "--help"],
}


def run_args(out: Path, steps: int) -> list[str]:
    return [
        "run",
        "saronic_gulf_64",
        "--out",
        str(out),
        "--steps",
        str(steps),
        "--animation",
        "none",
    ]


def outermost_imports(stderr: str) -> dict[str, int]:
    """Microseconds of each outermost import (its own and its imports') in ``-X importtime``
    output, by module name."""
    found: dict[str, int] = {}
    for line in stderr.splitlines():
        match = IMPORT_LINE.match(line)
        if match and len(match.group(3)) == 1:
            found[match.group(4)] = found.get(match.group(4), 0) + int(match.group(2))
    return found


def import_seconds(args: list[str], startup: set[str], cwd: Path) -> float:
    """Seconds the process spends importing, less the interpreter's own start-up imports."""
    done = subprocess.run(
        [sys.executable, "-X", "importtime", *args],
        capture_output=True,
        text=True,
        check=True,
        cwd=cwd,
    )
    imports = outermost_imports(done.stderr)
    return sum(us for name, us in imports.items() if name not in startup) / 1e6


def wall_seconds(args: list[str], cwd: Path) -> float:
    began = time.perf_counter()
    subprocess.run([sys.executable, *args], capture_output=True, check=True, cwd=cwd)
    return time.perf_counter() - began


def heavy_modules(command: list[str], cwd: Path) -> list[str]:
    """The heavy modules a ``kelvane`` command leaves in ``sys.modules``."""
    code = (
        "import runpy, sys\n"
        f"sys.argv = ['kelvane', *{command!r}]\n"
        "try:\n"
        "    runpy.run_module('kelvane_lab.cli', run_name='__main__')\n"
        "except SystemExit as stop:\n"
        "    assert not stop.code, stop.code\n"
        f"heavy = {HEAVY!r}\n"
        "found = sorted({m.split('.')[0] for m in sys.modules} & set(heavy))\n"
        "print('heavy:', *found)\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, cwd=cwd
    )
    return done.stdout.splitlines()[-1].split()[1:]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--steps", type=int, default=20)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as temporary:
        cwd = Path(temporary)
        startup = set(
            outermost_imports(
                subprocess.run(
                    [sys.executable, "-X", "importtime", "-c", "pass"],
                    capture_output=True,
                    text=True,
                    check=True,
                ).stderr
            )
        )
        counter = iter(range(10**6))

        def fresh_run() -> list[str]:
            # Every run writes a folder of its own.
            return ["-m", "kelvane_lab.cli", *run_args(cwd / f"run-{next(counter)}", options.steps)]

        rows = []
        entry = min(import_seconds(ENTRY, startup, cwd) for _ in range(options.repeats))
        rows.append(("import kelvane_lab.cli.app", f"{entry:.3f}", "", ""))
        for name, args in HELP.items():
            wall = min(
                wall_seconds(["-m", "kelvane_lab.cli", *args], cwd) for _ in range(options.repeats)
            )
            heavy = heavy_modules(args, cwd)
            rows.append((name, "", f"{wall:.3f}", " ".join(heavy) or "none"))
        run_imports = min(import_seconds(fresh_run(), startup, cwd) for _ in range(options.repeats))
        run_wall = min(wall_seconds(fresh_run(), cwd) for _ in range(options.repeats))
        heavy = heavy_modules(run_args(cwd / "run-heavy", options.steps), cwd)
        rows.append(
            (
                f"kelvane run saronic_gulf_64 --steps {options.steps}",
                f"{run_imports:.3f}",
                f"{run_wall:.3f}",
                " ".join(heavy),
            )
        )

    print(
        f"{os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}), load "
        f"{os.getloadavg()[0]:.1f}, best of {options.repeats}\n"
    )
    print("| command | import time (s) | wall time (s) | heavy modules imported |")
    print("| --- | ---: | ---: | --- |")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
