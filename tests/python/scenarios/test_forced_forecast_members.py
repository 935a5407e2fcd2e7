"""Runs and ensembles on the members of an ensemble forecast: member k of an ensemble drifts on
forecast member k mod M of each forcing (currents and winds may have different counts), a run
on the one --forcing-member names; recorded in ensemble.nc, stated in summary.json, the same on
any number of workers; members a forcing lacks refused in one line."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import to_drift
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.scenarios import Scenario, ScenarioError, ensemble, run
from kelvane_lab.scenarios.drift import prepare
from kelvane_lab.scenarios.settings.options import ForcingOptions
from kelvane_lab.scenarios.settings.scenario import load_scenario_map
from typer.testing import CliRunner

START = "2026-03-01T00:00"
SOURCE = (72, 140)
# Two forecast members of the currents, three of the winds, each uniform.
CURRENTS = [(0.1, 0.0), (0.0, -0.1)]
WINDS = [(0.0, 0.0), (5.0, 0.0), (10.0, 5.0)]
SETTINGS = {
    "sources": [SOURCE],
    "start": START,
    "duration": "3h",
    "step": "30min",
    "diffusivity": 0.0,
    "release_rate": 0.0,
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forcing")
    box = samples.saronic_box()
    return {
        "currents": samples.write_cmems_currents(
            folder / "c.nc", box, START, 4, [samples.uniform(*v) for v in CURRENTS]
        ),
        "winds": samples.write_era5_winds(
            folder / "w.nc", box, START, 4, [samples.uniform(*v) for v in WINDS]
        ),
        "plain": samples.write_cmems_currents(folder / "p.nc", box, START, 4),
    }


@pytest.fixture(scope="module")
def gulf():
    return bundled_map_path("saronic_gulf")


def analytic(georef, shape, current, wind, windage):
    east = np.full(shape, current[0] + windage * wind[0])
    north = np.full(shape, current[1] + windage * wind[1])
    return to_drift(east, north, georef)


def test_each_member_drifts_on_the_analytic_field_of_its_forecast_members(files, gulf):
    grid = load_scenario_map(gulf)
    forcing = ForcingOptions(
        currents=files["currents"], winds=files["winds"], start=START, duration="3h"
    )
    setup = prepare(grid, Scenario(sources=(SOURCE,)), forcing, shared=True)
    time = int(np.datetime64(START, "ns").astype(np.int64)) + 5400 * 10**9
    for k in range(7):
        drawn = setup.member_forcing(k, {})
        assert (drawn.currents_member, drawn.winds_member) == (k % 2, k % 3)
        row, column = setup.member(drawn).series.at(time)
        expected = analytic(grid.georef, grid.shape, CURRENTS[k % 2], WINDS[k % 3], 0.03)
        # The winds are packed in int16 with the file's own scale.
        np.testing.assert_allclose(row, expected[0], rtol=1e-4, atol=1e-9)
        np.testing.assert_allclose(column, expected[1], rtol=1e-4, atol=1e-9)


def test_an_ensemble_covers_the_forecast_members_evenly_and_records_them(files, gulf):
    ds = ensemble(gulf, members=6, seed=1, winds=files["winds"], **SETTINGS)
    assert ds["member_winds_forecast"].values.tolist() == [0, 1, 2, 0, 1, 2]
    assert ds["member_winds_forecast"].attrs["forecast_member_values"] == "0, 1, 2"
    assert "member_currents_forecast" not in ds
    assert ds.attrs["winds_forecast_members"] == 3
    assert "k mod M" in ds.attrs["forecast_member_rule"]
    # Without dispersion, the members of one forecast member end in the same cell, each
    # forecast member's in its own: three cells, each reached by two members of six.
    ends = np.sort(ds["probability_end"].values[ds["probability_end"].values > 0])
    np.testing.assert_allclose(ends, [1 / 3] * 3)


def test_forecast_members_give_identical_ensembles_on_any_number_of_workers(files, gulf):
    options = {**SETTINGS, "diffusivity": (0.5, 2.0), "release_rate": 10.0, "members": 5}
    one = ensemble(gulf, workers=1, currents=files["currents"], winds=files["winds"], **options)
    two = ensemble(gulf, workers=2, currents=files["currents"], winds=files["winds"], **options)
    xr.testing.assert_equal(one, two)
    assert one["member_currents_forecast"].values.tolist() == [0, 1, 0, 1, 0]
    assert one["member_winds_forecast"].values.tolist() == [0, 1, 2, 0, 1]


def test_a_pinned_forecast_member_is_every_members(files, gulf):
    ds = ensemble(gulf, members=4, winds=files["winds"], forcing_member=2, **SETTINGS)
    assert ds["member_winds_forecast"].values.tolist() == [2, 2, 2, 2]
    assert "every member drifts on forecast member 2" in ds.attrs["forecast_member_rule"]


@pytest.mark.parametrize("member", [None, 1, 2])
def test_a_run_drifts_on_the_forecast_member_it_names_and_says_so(files, gulf, tmp_path, member):
    out = tmp_path / "out"
    args = [
        "run", "saronic_gulf", "--source", "72,140", "--winds", str(files["winds"]),
        "--start", START, "--duration", "1h", "--out", str(out), "--animation", "none",
    ]  # fmt: skip
    if member is not None:
        args += ["--forcing-member", str(member)]
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    chosen = member or 0
    georef = load_georef(gulf, (220, 280))
    expected = analytic(georef, (220, 280), (0.0, 0.0), WINDS[chosen], 0.03)
    with xr.open_dataset(out / "run.nc") as written:
        step = written.attrs["step_seconds"]
        np.testing.assert_allclose(
            written["current_col"].values, expected[1] * step, rtol=1e-4, atol=1e-9
        )
        np.testing.assert_allclose(
            written["current_row"].values, expected[0] * step, rtol=1e-4, atol=1e-9
        )
    winds = json.loads((out / "summary.json").read_text())["forcing"]["winds"]
    assert winds["forecast_member"] == chosen
    assert winds["forecast_members"] == 3


@pytest.mark.parametrize(
    ("forcing", "settings", "message"),
    [
        (("currents", "winds"), {"forcing_member": 2}, "forcing_member is 2 but the currents "
         r"have 2 forecast members \(0 to 1\)"),
        (("winds",), {"forcing_member": 3}, "forcing_member is 3 but the winds have 3"),
        (("plain",), {"forcing_member": 0}, "forcing_member needs currents or winds with "
         "forecast members"),
        ((), {"forcing_member": 1, "steps": 5}, "forcing_member applies to runs on currents"),
        (("plain", "currents"), {}, r"p\.nc: has no forecast members but .*c\.nc has 2"),
    ],
)  # fmt: skip
def test_forecast_members_a_forcing_lacks_are_refused(files, gulf, forcing, settings, message):
    given = {}
    if "winds" in forcing:
        given["winds"] = files["winds"]
    currents = [files[name] for name in forcing if name in ("currents", "plain")]
    if currents:
        given["currents"] = currents
    base = SETTINGS if forcing else {"sources": [SOURCE]}
    for function in (run, ensemble):
        with pytest.raises(ScenarioError, match=message):
            function(gulf, **given, **base, **settings)


def test_the_command_refuses_a_negative_forecast_member_in_one_line(files, tmp_path):
    out = tmp_path / "out"
    args = [
        "ensemble", "saronic_gulf", "--source", "72,140", "--winds", str(files["winds"]),
        "--start", START, "--duration", "1h", "--forcing-member", "-1", "--out", str(out),
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 2, result.output
    assert result.stderr.strip().splitlines() == [
        "kelvane: error: --forcing-member must be at least 0, got -1"
    ]
    assert not out.exists()
