"""What each kelvane command imports: its --help imports none of the extras' heavy libraries, and
a run or an ensemble on the simulator's own fields only those it writes its files with (NetCDF,
pictures), never the forcing readers, Ray or the GIS libraries."""

import json
import subprocess
import sys

import pytest
import typer
from kelvane_lab.cli.app import app

# The libraries of the extras (pyproject.toml's optional dependencies) and what they bring
# along, but the command line's own (typer, click, rich).
HEAVY = frozenset(
    {
        "xarray",
        "pandas",
        "cftime",
        "netCDF4",
        "matplotlib",
        "PIL",
        "imageio",
        "moviepy",
        "global_land_mask",
        "scipy",
        "pyproj",
        "rasterio",
        "adios_db",
        "pyogrio",
        "shapely",
        "cfgrib",
        "eccodes",
        "ray",
        "gymnasium",
        "pettingzoo",
        "stable_baselines3",
        "torch",
        "torchrl",
    }
)
# What a library imports of HEAVY with itself.
BRINGS = {
    "xarray": {"pandas", "cftime"},
    "netCDF4": {"cftime"},
    "matplotlib": {"PIL"},
    "imageio": {"PIL"},
}
# kelvane_lab's own modules that only runs on forcing files import.
FORCING_READERS = "kelvane_lab.forcing.readers"

# A fresh interpreter runs the command as the kelvane script does and prints the modules it
# imported, by top-level package, and whether it imported the forcing readers.
PROBE = f"""\
import json, runpy, sys
sys.argv = ["kelvane", *sys.argv[1:]]
try:
    runpy.run_module("kelvane_lab.cli", run_name="__main__")
except SystemExit as stop:
    if stop.code:
        raise
print(json.dumps([sorted({{name.partition(".")[0] for name in sys.modules}}),
                  {FORCING_READERS!r} in sys.modules]))
"""

HELP = [
    [],
    ["run"],
    ["ensemble"],
    ["map"],
    ["report"],
    ["samples"],
    ["oils"],
    ["oils", "list"],
    ["oils", "search"],
    ["oils", "show"],
]


def imported_by(args, cwd):
    """The top-level modules ``kelvane ARGS`` imports, and whether it imports the forcing
    readers."""
    result = subprocess.run(
        [sys.executable, "-c", PROBE, *args],
        capture_output=True,
        text=True,
        check=False,
        cwd=cwd,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    modules, readers = json.loads(result.stdout.splitlines()[-1])
    return set(modules), readers


def command_paths(command, path=()):
    """Every command and group of a click command, as the words that name it."""
    found = [list(path)]
    for name, sub in getattr(command, "commands", {}).items():
        found += command_paths(sub, (*path, name))
    return found


def test_the_help_cases_name_every_command():
    assert sorted(command_paths(typer.main.get_command(app))) == sorted(HELP)


@pytest.mark.parametrize("command", HELP, ids=lambda command: " ".join(command) or "kelvane")
def test_help_imports_no_heavy_library(command, tmp_path):
    modules, readers = imported_by([*command, "--help"], tmp_path)
    assert "typer" in modules
    assert sorted(modules & HEAVY) == []
    assert not readers


@pytest.mark.parametrize(
    ("args", "writes_with"),
    [
        # run.nc, final.png and animation.gif.
        (["run", "small.csv", "--steps", "4"], {"xarray", "netCDF4", "matplotlib", "imageio"}),
        # ensemble.nc and the PNG maps; no GeoTIFF on a map without georeference.
        (["ensemble", "small.csv", "-n", "2", "--steps", "4"], {"xarray", "netCDF4", "matplotlib"}),
    ],
    ids=["run", "ensemble"],
)
def test_a_run_on_the_own_fields_imports_what_it_writes_with(args, writes_with, tmp_path):
    rows = ["1" * 12] * 4 + ["1" * 5 + "0" * 2 + "1" * 5] * 2 + ["1" * 12] * 4
    (tmp_path / "small.csv").write_text("".join(",".join(row) + "\n" for row in rows))
    modules, readers = imported_by([*args, "--out", "out"], tmp_path)
    assert (tmp_path / "out").is_dir()
    allowed = writes_with.union(*(BRINGS.get(name, set()) for name in writes_with))
    assert writes_with <= modules
    assert sorted((modules & HEAVY) - allowed) == []
    assert not readers


def test_a_run_missing_a_library_it_imports_late_says_so_in_one_line(tmp_path):
    # xarray blocked as if the analysis extra were half installed: the run imports it only once
    # its settings are checked, and still fails with the one line.
    (tmp_path / "small.csv").write_text("1,1,1\n1,1,1\n")
    code = (
        "import sys; sys.modules['xarray'] = None\n"
        "from kelvane_lab.cli import main\n"
        "main(['run', 'small.csv', '--steps', '2', '--out', 'out'])"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=False, cwd=tmp_path
    )
    assert result.returncode == 1
    assert result.stderr.strip().splitlines() == [
        "kelvane: the command-line tool needs the analysis extra (xarray is missing): "
        "pip install 'kelvane[analysis]'"
    ]
    assert sorted(path.name for path in tmp_path.iterdir()) == ["small.csv"]
