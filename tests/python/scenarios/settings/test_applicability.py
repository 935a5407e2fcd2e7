"""Every setting of a run and of an ensemble is used or refused, on both kinds of run: given a
value other than its default, it changes the Dataset's arrays, or the call is refused with one
line naming it. None is accepted and then ignored. The command line refuses the same, both ways,
for options given at their default value too."""

import functools

import numpy as np
import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import ENSEMBLE_SETTINGS, RUN_SETTINGS, ScenarioError, ensemble, run
from kelvane_lab.scenarios.settings.oil import OIL_ONLY
from typer.testing import CliRunner

MAP = bundled_map_path("saronic_gulf")
COMMANDS = {"run": (run, RUN_SETTINGS), "ensemble": (ensemble, ENSEMBLE_SETTINGS)}
# A value other than the default for every setting (the files choose the kind of run).
CHANGED = {
    "steps": 8,
    "every": 2,
    "dt": 2.0,
    "kw": 0.3,
    "kc": 0.5,
    "gamma": 2.0,
    "flow": 2.0,
    "sources": [(70, 90)],
    "number_of_sources": 2,
    "cap": 3,
    "fuel": 10,
    "seed": 7,
    "reset_seed": 5,
    "triangular": True,
    "start": "2024-07-01T01:00",
    "duration": "2h",
    "step": "20min",
    "windage": 0.06,
    "current_factor": 0.5,
    "diffusivity": 4.0,
    "release_rate": 250.0,
    # The base settings release from a source cell: releases are refused beside it.
    "release": ("23.5,37.7",),
    "release_start": "2024-07-01T00:10",
    "release_end": "2024-07-01T00:40",
    "release_count": 20,
    "release_snap": "2km",
    # The sample forcing starts at the base settings' start: a backward run would read before.
    "backward": True,
    "land": "zero",
    "forcing_member": 0,
    # A grid file and a time origin that the sample currents (CMEMS) do not need.
    "grid": "ocean_grd.nc",
    "time_origin": "2024-06-30T00:00",
    # A sample whose Stokes drift moves the spill (written by the wave_files fixture); the sea
    # state is read by the weathering of oil only.
    "waves": ("cmems_waves.nc",),
    "stokes": "on",
    "water_temperature": 20.0,
    "salinity": 38.0,
    "members": 3,
    "arrival_percentile": 50.0,
    "backend": "ray",
    "workers": 1,
    "address": "127.0.0.1:1",
    "chunk_size": 1,
    "kw_range": (0.2, 0.4),
    "kc_range": (0.5, 1.5),
    "gamma_range": (0.5, 1.5),
    "flow_range": (1.0, 3.0),
    "jitter": 2,
    # The oil settings, each given without the rest of a spill.
    "oil": "GENERIC LIGHT CRUDE",
    "amount": "10t",
    "particles": 200,
    "release_duration": "30min",
    "terminal_thickness": 50.0,
    "refloat_half_life": 2.0,
    "coast_capacity": 5.0,
    "threshold": 10.0,
    "weathering": "evaporation",
    "wind_speed": 5.0,
}
# Refusals beyond the kinds of run, by (command, kind, setting): what the message says.
REFUSED = {
    ("run", "own", "number_of_sources"): "number_of_sources applies when no sources are given",
    ("run", "forcing", "number_of_sources"): "number_of_sources applies when no sources",
    ("ensemble", "own", "number_of_sources"): "number_of_sources applies when no sources",
    ("ensemble", "forcing", "number_of_sources"): "number_of_sources applies when no sources",
    ("run", "forcing", "forcing_member"): "forcing_member needs currents or winds with forecast",
    ("ensemble", "forcing", "forcing_member"): "forcing_member needs currents or winds with",
    ("run", "forcing", "grid"): "grid is for velocities on a C-grid",
    ("ensemble", "forcing", "grid"): "grid is for velocities on a C-grid",
    ("run", "forcing", "time_origin"): "time_origin is for files whose times count from no date",
    ("ensemble", "forcing", "time_origin"): "time_origin is for files whose times count from no",
    **{
        (command, "forcing", "stokes"): "stokes on needs waves that carry a Stokes drift"
        for command in ("run", "ensemble")
    },
    ("ensemble", "own", "address"): "address needs backend ray",
    ("ensemble", "forcing", "address"): "address needs backend ray",
    ("ensemble", "own", "chunk_size"): "chunk_size needs backend ray",
    ("ensemble", "forcing", "chunk_size"): "chunk_size needs backend ray",
    **{(command, "forcing", "oil"): "oil needs amount" for command in ("run", "ensemble")},
    **{
        (command, "forcing", "release"): "release and sources are both given"
        for command in ("run", "ensemble")
    },
    **{
        (command, "forcing", name): f"{name} applies to release; none is given"
        for command in ("run", "ensemble")
        for name in ("release_start", "release_end", "release_count", "release_snap")
    },
    **{(command, "forcing", "amount"): "amount needs oil" for command in ("run", "ensemble")},
    **{
        (command, "forcing", "backward"): "a backward run reads the forcing from start"
        for command in ("run", "ensemble")
    },
    **{
        (command, "forcing", name): f"{name} applies to oil spills; give oil and amount"
        for command in ("run", "ensemble")
        for name in OIL_ONLY
    },
}
# Settings whose effect is where the work runs, not what it computes: the arrays stay the same
# by design (the ensembles' reproducibility tests check that), so accepting them is their use.
SAME_ARRAYS = {"workers", "backend"}
# Settings whose effect this small case cannot show in the arrays (the sample forcing has water
# all around the map's coast): the attribute that records them must change.
RECORDED = {"land": "land_treatment"}


@pytest.fixture(scope="module")
def forcing(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    paths = {path.name: str(path) for path in samples.write_saronic_samples(folder)}
    return {
        "currents": paths["cmems_currents.nc"],
        "winds": paths["era5_winds.nc"],
        "start": "2024-07-01T00:00",
        "duration": "1h",
    }


def base_settings(command, kind, forcing):
    settings = {"sources": [(64, 84)]}
    settings.update(forcing if kind == "forcing" else {"steps": 6})
    if command == "ensemble":
        settings.update(members=2, seed=1, workers=2)
    else:
        settings.update(every=3)
    return settings


@pytest.fixture(scope="module")
def wave_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("waves")
    return {
        path.name: str(path) for path in samples.write_saronic_wave_samples(folder, stokes=True)
    }


@pytest.fixture(scope="module")
def baseline(forcing):
    """The Dataset of a command on a kind of run with the base settings, made once."""

    @functools.cache
    def made(command, kind):
        function, _ = COMMANDS[command]
        return function(MAP, **base_settings(command, kind, forcing))

    return made


def arrays_differ(one, other) -> bool:
    if set(one.variables) != set(other.variables) or dict(one.sizes) != dict(other.sizes):
        return True
    for name in one.variables:
        a, b = one[name].values, other[name].values
        if a.shape != b.shape or not np.array_equal(a, b, equal_nan=a.dtype.kind in "fcmM"):
            return True
    return False


CASES = [
    pytest.param(
        command,
        kind,
        item,
        id=f"{command}-{kind}-{item.name}",
        # A local Ray at a time: with the other tests that start one.
        marks=[pytest.mark.xdist_group("ray")] if item.name == "backend" else [],
    )
    for command, (_, group) in COMMANDS.items()
    for kind in ("own", "forcing")
    for item in group
    if item.name not in ("currents", "winds")
]


def test_the_table_names_every_setting():
    names = {item.name for _, group in COMMANDS.values() for item in group}
    assert names - {"currents", "winds"} == set(CHANGED)


@pytest.mark.parametrize(("command", "kind", "item"), CASES)
def test_every_setting_is_used_or_refused(command, kind, item, forcing, baseline, wave_files):
    function, _ = COMMANDS[command]
    value = CHANGED[item.name]
    assert value != item.default
    if item.name == "waves":
        value = tuple(wave_files[name] for name in value)
    changed = {**base_settings(command, kind, forcing), item.name: value}
    if kind not in item.applies:
        expected = (
            f"{item.name} does not apply to runs on currents or winds"
            if kind == "forcing"
            else f"{item.name} applies to runs on currents or winds"
        )
    else:
        expected = REFUSED.get((command, kind, item.name))
    if expected is not None:
        with pytest.raises(ScenarioError, match=expected) as refused:
            function(MAP, **changed)
        assert "\n" not in str(refused.value)
        assert item.name in refused.value.settings
        if item.name != "number_of_sources":
            return
        # Without cells given, the count of sources to draw is used.
        changed.pop("sources")
    if item.name == "backend":
        pytest.importorskip("ray")
    ds = function(MAP, **changed)
    before = baseline(command, kind)
    if item.name in SAME_ARRAYS:
        assert not arrays_differ(ds, before)
    elif item.name in RECORDED:
        attribute = RECORDED[item.name]
        assert ds.attrs[attribute] == value != before.attrs[attribute]
    elif item.name == "number_of_sources":
        assert ds.sizes["source"] == value
    else:
        assert arrays_differ(ds, before), f"{item.name} changed nothing"


@pytest.mark.parametrize(
    ("command", "kind", "extra", "message"),
    [
        (
            "run",
            "forcing",
            ["--flow", "40"],
            "--flow does not apply to runs on --currents or --winds; use --release-rate "
            "(particles per hour)",
        ),
        # Given at its default value: typed, so refused all the same.
        ("run", "forcing", ["--dt", "1.0"], "--dt does not apply to runs on --currents or"),
        ("run", "forcing", ["--cellular"], "--triangular does not apply to runs on --currents"),
        ("ensemble", "forcing", ["--kw-range", "0.2,0.4"], "use a range of --windage"),
        (
            "run",
            "own",
            ["--windage", "0.05"],
            "--windage applies to runs on --currents or --winds; without them use --kw",
        ),
        ("ensemble", "own", ["--release-rate", "100"], "without them use --flow (particles per"),
        ("run", "own", ["--step", "10min"], "--step applies to runs on --currents or --winds"),
        ("run", "own", ["--random-sources", "4"], "--random-sources applies when no --source"),
        ("run", "forcing", ["--grid", "ocean_grd.nc"], "--grid is for velocities on a C-grid"),
        (
            "ensemble",
            "forcing",
            ["--time-origin", "2024-06-30T00:00"],
            "--time-origin is for files whose times count from no date",
        ),
        ("run", "own", ["--grid", "ocean_grd.nc"], "--grid applies to runs on --currents or"),
    ],
)
def test_the_command_refuses_what_does_not_apply_in_one_line(
    command, kind, extra, message, forcing, tmp_path
):
    args = [command, str(MAP), "--source", "64,84", "--out", str(tmp_path / "out")]
    if kind == "forcing":
        args += [f"--{name}={value}" for name, value in forcing.items()]
    else:
        args += ["--steps", "4"]
    result = CliRunner().invoke(app, args + extra)
    assert result.exit_code == 2, result.output
    assert result.output.startswith("kelvane: error: ")
    assert message in result.output
    assert result.output.count("\n") == 1
    assert not (tmp_path / "out").exists()
