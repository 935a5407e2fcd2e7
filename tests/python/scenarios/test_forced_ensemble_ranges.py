"""Ensembles on forcing whose members draw the windage, the current factor and the diffusivity
from ranges: drawn from the master seed, the same on any number of workers, used by each member,
recorded in ensemble.nc and stated in summary.json; bad ranges, and ranges on a run, refused in
one line."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import dispersion_for
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import Scenario, ScenarioError, Variation, ensemble, plan_members, run
from kelvane_lab.scenarios.settings.scenario import load_scenario_map
from typer.testing import CliRunner

START = "2026-03-01T00:00"
SOURCES = [(72, 140), (76, 44)]
RANGES = {"windage": (0.01, 0.05), "current_factor": (0.5, 1.5), "diffusivity": (0.5, 3.0)}
SETTINGS = {
    "sources": SOURCES,
    "start": START,
    "duration": "2h",
    "step": "30min",
    "release_rate": 20.0,
    "jitter": 1,
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    box = samples.saronic_box()
    return {
        "currents": samples.write_cmems_currents(
            folder / "c.nc", box, START, 4, samples.uniform(0.2, 0.05)
        ),
        "winds": samples.write_era5_winds(folder / "w.nc", box, START, 4, samples.uniform(6, -2)),
    }


@pytest.fixture(scope="module")
def gulf():
    return bundled_map_path("saronic_gulf")


def test_members_draw_their_values_from_the_master_seed_in_the_documented_order(files, gulf):
    ds = ensemble(gulf, members=5, seed=11, **files, **SETTINGS, **RANGES)
    for k, child in enumerate(np.random.SeedSequence(11).spawn(5)):
        rng = np.random.default_rng(child)
        assert ds["member_seed"].values[k] == rng.integers(0, 2**31 - 1)
        for name, (low, high) in RANGES.items():
            assert ds[f"member_{name}"].values[k] == rng.uniform(low, high)
    for name, (low, high) in RANGES.items():
        drawn = ds[f"member_{name}"].values
        assert ((drawn >= low) & (drawn <= high)).all()
        assert np.unique(drawn).size == 5
    assert ds["member_windage"].attrs["units"] == "1"
    assert ds["member_diffusivity"].attrs["units"] == "m2 s-1"
    # The simulator's settings are those the forcing made, not the scenario's unused ones.
    georef = load_scenario_map(gulf).georef
    expected_gamma = [dispersion_for(k, 1800.0, georef) for k in ds["member_diffusivity"].values]
    np.testing.assert_array_equal(ds["member_gamma"].values, expected_gamma)
    np.testing.assert_array_equal(ds["member_kw"].values, np.zeros(5))
    np.testing.assert_array_equal(ds["member_kc"].values, np.ones(5))
    np.testing.assert_array_equal(ds["member_flow"].values, np.full(5, 20.0 * 1800 / 3600))


def test_worker_counts_give_identical_ensembles_and_more_members_keep_the_first(files, gulf):
    one = ensemble(gulf, members=4, seed=5, workers=1, **files, **SETTINGS, **RANGES)
    three = ensemble(gulf, members=4, seed=5, workers=3, **files, **SETTINGS, **RANGES)
    xr.testing.assert_equal(one, three)
    more = ensemble(gulf, members=6, seed=5, workers=2, **files, **SETTINGS, **RANGES)
    for name in ("member_seed", "member_windage", "member_current_factor", "member_diffusivity"):
        np.testing.assert_array_equal(more[name].values[:4], one[name].values)


def test_each_member_runs_with_the_values_it_drew(files, gulf):
    ds = ensemble(gulf, members=3, seed=2, **files, **SETTINGS, **RANGES)
    grid = load_scenario_map(gulf)
    base = Scenario(sources=tuple(SOURCES))
    # Same seeds; the jitter, drawn after the ranges, is the member's own.
    plans = plan_members(grid, base, Variation(jitter=1), 3, 2)
    settings = {k: v for k, v in SETTINGS.items() if k not in ("sources", "jitter")}
    ever = []
    for k, plan in enumerate(plans):
        sources = tuple(
            (int(r), int(c))
            for r, c in zip(
                ds["member_source_row"].values[k], ds["member_source_col"].values[k], strict=True
            )
        )
        own = {name: float(ds[f"member_{name}"].values[k]) for name in RANGES}
        member = run(gulf, plan.replace(sources=sources), every=1, **files, **settings, **own)
        ever.append((member["particle_count"].values > 0).any(axis=0))
    np.testing.assert_array_equal(ds["probability_any"].values, np.mean(ever, axis=0))
    # Members moved differently: the ranges matter.
    assert len({tuple(map(tuple, np.argwhere(e))) for e in ever}) == 3


def test_single_values_draw_nothing(files, gulf):
    ds = ensemble(gulf, members=3, seed=4, windage=0.02, diffusivity=1.5, **files, **SETTINGS)
    # The jitter comes right after the seed, as without forcing.
    base = Scenario(sources=tuple(SOURCES))
    plans = plan_members(load_scenario_map(gulf), base, Variation(jitter=1), 3, 4)
    assert ds["member_seed"].values.tolist() == [p.seed for p in plans]
    rows, cols = ds["member_source_row"].values, ds["member_source_col"].values
    assert [
        tuple(zip(r.tolist(), c.tolist(), strict=True)) for r, c in zip(rows, cols, strict=True)
    ] == [p.sources for p in plans]
    assert (ds["member_windage"].values == 0.02).all()
    assert (ds["member_diffusivity"].values == 1.5).all()
    assert (ds["member_current_factor"].values == 1.0).all()
    assert ds.attrs["windage_range"] == "none"


def test_the_command_records_the_draws_and_states_the_ranges(files, tmp_path):
    out = tmp_path / "out"
    args = [
        "ensemble", "saronic_gulf", "-n", "3", "--source", "72,140", "--currents",
        str(files["currents"]), "--winds", str(files["winds"]), "--start", START,
        "--duration", "1h", "--windage", "0.02,0.04", "--diffusivity", "0.5,2", "--out", str(out),
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "ensemble.nc") as written:
        drawn = written["member_windage"].values
        assert ((drawn >= 0.02) & (drawn <= 0.04)).all()
        assert written["member_diffusivity"].attrs["units"] == "m2 s-1"
        assert (written["member_current_factor"].values == 1.0).all()
    summary = json.loads((out / "summary.json").read_text())
    assert summary["variation"]["windage_range"] == [0.02, 0.04]
    assert summary["variation"]["diffusivity_range"] == [0.5, 2.0]
    assert summary["variation"]["current_factor_range"] == "none"
    assert summary["forcing"]["windage"] == [0.02, 0.04]


@pytest.mark.parametrize(
    ("settings", "message"),
    [
        ({"windage": (0.05, 0.01)}, "windage low end 0.05 is above its high end 0.01"),
        ({"diffusivity": (-1.0, 2.0)}, "diffusivity must not be negative, got -1,2"),
        ({"current_factor": (float("nan"), 1.0)}, "current_factor must be finite, got nan,1"),
        ({"windage": (0.0, float("inf"))}, "windage must be finite, got 0,inf"),
        ({"windage": (0.1, 0.2, 0.3)}, r"windage must be a number or a range LOW,HIGH"),
        ({"diffusivity": -2.0}, "diffusivity must be a finite number, at least 0, got -2"),
    ],
)
def test_bad_ranges_are_refused(files, gulf, settings, message):
    with pytest.raises(ScenarioError, match=message):
        ensemble(gulf, members=2, **files, **{**SETTINGS, **settings})


def test_a_run_refuses_a_range(files, gulf):
    with pytest.raises(ScenarioError, match=r"windage takes one value on a run, got the range"):
        run(gulf, windage=(0.01, 0.02), **files, **{k: SETTINGS[k] for k in ("start", "duration")})


@pytest.mark.parametrize(
    ("command", "extra", "message"),
    [
        ("run", ["--windage", "0.02,0.04"], "--windage takes one value on a run, got the range"),
        ("ensemble", ["--windage", "0.05,0.01"], "--windage low end 0.05 is above its high end"),
        ("ensemble", ["--diffusivity", "-1,2"], "--diffusivity must not be negative, got -1,2"),
        ("ensemble", ["--current-factor", "nan,1"], "--current-factor must be finite, got nan,1"),
        ("ensemble", ["--windage", "inf"], "--windage must be a finite number, at least 0"),
        ("ensemble", ["--windage", "some"], "--windage must be a number or LOW,HIGH, got 'some'"),
        ("ensemble", ["--windage", "1,2,3"], "--windage must be LOW,HIGH, got '1,2,3'"),
    ],
)  # fmt: skip
def test_the_commands_refuse_bad_ranges_in_one_line_and_write_nothing(
    files, tmp_path, command, extra, message
):
    out = tmp_path / "out"
    args = [
        command, "saronic_gulf", "--source", "72,140", "--currents", str(files["currents"]),
        "--start", START, "--duration", "1h", *extra, "--out", str(out),
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 2, result.output
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"kelvane: error: {message}")
    assert not out.exists()
