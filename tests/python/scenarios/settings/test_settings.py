"""Scenario, run and ensemble settings: errors name the setting in Python and its flag on the
command line, unknown settings are refused, and the command's defaults are the library's."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.cli.options import flag_of
from kelvane_lab.scenarios import ScenarioError, ensemble, run
from kelvane_lab.scenarios.outputs.cf import PROVENANCE
from typer.testing import CliRunner

CASES = [
    # (function, settings, the Python message, the command line's)
    (run, {"cap": 0}, "cap must be at least 1, got 0", "--cap must be at least 1, got 0"),
    (
        run,
        {"number_of_sources": -1},
        "number_of_sources must not be negative, got -1",
        "--random-sources must not be negative, got -1",
    ),
    (run, {"every": 0}, "every must be at least 1, got 0", "--every must be at least 1, got 0"),
    # Values the simulator's 32-bit integers and the outputs' attributes cannot hold.
    (
        run,
        {"fuel": 2**31},
        "fuel must be at most 2147483647, got 2147483648",
        "--fuel must be at most 2147483647, got 2147483648",
    ),
    (
        run,
        {"cap": 2.5},
        "cap must be a whole number, got 2.5",
        "--cap must be a whole number, got 2.5",
    ),
    (
        ensemble,
        {"seed": 2**64},
        f"seed must be at most {2**63 - 1}, got {2**64}",
        f"--seed must be at most {2**63 - 1}, got {2**64}",
    ),
    (
        ensemble,
        {"members": 10**20},
        f"members must be at most 100000, got {10**20}",
        f"--members must be at most 100000, got {10**20}",
    ),
    (
        ensemble,
        {"jitter": 1},
        "jitter needs source cells given with sources",
        "--jitter needs source cells given with --source",
    ),
    (
        ensemble,
        {"kw_range": (1, 0)},
        "kw_range low end 1.0 is above its high end 0.0",
        "--kw-range low end 1.0 is above its high end 0.0",
    ),
    (ensemble, {"address": "h:1"}, "address needs backend ray", "--address needs --backend ray"),
    (
        ensemble,
        {"backend": "{backend}"},
        "backend must be one of local, ray, got '{backend}'",
        "--backend must be one of local, ray, got '{backend}'",
    ),
]


@pytest.mark.parametrize(("function", "settings", "python", "command"), CASES)
def test_errors_name_the_setting_and_the_command_spells_its_flag(
    small_map, function, settings, python, command
):
    with pytest.raises(ScenarioError) as info:
        function(small_map, steps=1, **settings)
    assert str(info.value) == python
    assert info.value.spelled(flag_of) == command


@pytest.mark.parametrize("function", [run, ensemble])
def test_an_unknown_setting_is_refused(small_map, function):
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument 'colour'"):
        function(small_map, steps=1, colour="red")


def test_a_run_from_the_command_has_the_librarys_defaults(small_map_file, tmp_path):
    result = CliRunner().invoke(
        app, ["run", str(small_map_file), "--out", str(tmp_path / "out"), "--animation", "none"]
    )
    assert result.exit_code == 0, result.output
    with xr.open_dataset(tmp_path / "out" / "run.nc") as written:
        command = written.load()
    library = run(small_map_file)
    assert command.attrs["steps"] == 300
    for name in (*PROVENANCE, "steps_per_second"):
        command.attrs.pop(name)
        library.attrs.pop(name)
    assert command.attrs == pytest.approx(library.attrs)
    np.testing.assert_array_equal(command["particle_count"], library["particle_count"])


def test_an_ensemble_from_the_command_has_the_librarys_defaults(small_map_file, tmp_path):
    out = tmp_path / "out"
    args = ["ensemble", str(small_map_file), "-n", "2", "--steps", "5", "--out", str(out)]
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    library = ensemble(small_map_file, members=2, steps=5)
    with xr.open_dataset(out / "ensemble.nc") as written:
        command = written.load()
    for name in PROVENANCE:
        command.attrs.pop(name)
        library.attrs.pop(name)
    assert set(command.attrs) == set(library.attrs)
    for name, value in library.attrs.items():
        assert np.all(np.asarray(command.attrs[name]) == np.asarray(value)), name
    np.testing.assert_array_equal(command["probability_any"], library["probability_any"])
    assert json.loads((out / "summary.json").read_text())["members"] == 2
