"""Runs on forcing with the Stokes drift of wave files: a uniform Stokes drift moves the spill by
its velocity times the time, added to the currents; switched off (or absent from the wave
files) it changes nothing, bit for bit; the windage by default is the smaller share with it;
``--stokes on`` without a Stokes drift to read is refused in one line."""

import numpy as np
import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.scenarios import ScenarioError, ensemble, run, run_summary
from kelvane_lab.scenarios.settings.forcing import WINDAGE_WITH_STOKES, WINDAGE_WITHOUT_STOKES
from typer.testing import CliRunner

START = "2026-03-01T00:00"
# Water cells of the bundled Saronic Gulf map with open water for 7 rows around them and 20
# columns east: the drifts below never reach a coast.
SOURCES = [(72, 140), (76, 44)]
# Exact in float32, as the products store it.
STOKES_EAST = 0.25
SEA = samples.linear_scalar(1.0)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("stokes")
    box = samples.saronic_box()
    east = samples.uniform(STOKES_EAST, 0.0)
    return {
        "still": samples.write_cmems_currents(
            folder / "still.nc", box, START, 8, samples.uniform(0.0, 0.0)
        ),
        "east": samples.write_cmems_currents(folder / "east.nc", box, START, 8, east),
        "winds": samples.write_era5_winds(
            folder / "winds.nc", box, START, 8, samples.uniform(5.0, 0.0)
        ),
        "stokes": samples.write_cmems_waves(folder / "stokes.nc", box, START, 8, SEA, stokes=east),
        "plain": samples.write_cmems_waves(folder / "plain.nc", box, START, 8, SEA),
    }


def forced(currents, **settings):
    base = {
        "sources": SOURCES,
        "start": START,
        "duration": "6h",
        "step": "30min",
        "diffusivity": 0.0,
        "release_rate": 0.0,
        "every": 1,
    }
    return run(bundled_map_path("saronic_gulf"), currents=currents, **{**base, **settings})


def same_arrays(one, other):
    assert set(one.variables) == set(other.variables)
    for name in one.variables:
        a, b = one[name].values, other[name].values
        assert np.array_equal(a, b, equal_nan=a.dtype.kind in "fcmM"), name


def test_a_uniform_stokes_drift_moves_the_spill_by_its_velocity_times_the_time(files):
    ds = forced(files["still"], waves=files["stokes"])
    georef = load_georef(bundled_map_path("saronic_gulf"), ds["cell_code"].shape)
    _, width = cell_sizes(georef)
    first = ds["particle_col"].isel(step=0).dropna("particle").values
    last = ds["particle_col"].isel(step=-1).values[: first.size]
    rows = ds["particle_row"].isel(step=0).dropna("particle").values
    expected = STOKES_EAST * 6 * 3600 / width[rows.round().astype(int)]
    np.testing.assert_allclose(last - first, expected, rtol=1e-6)
    np.testing.assert_array_equal(ds["particle_row"].isel(step=-1).values[: rows.size], rows)
    assert ds.attrs["forcing"] == "currents and Stokes drift"
    assert ds.attrs["stokes_variables"] == "VSDX, VSDY"
    assert "stokes.nc" in ds.attrs["stokes_files"]
    # The summary names the files and variables of the drift as of the currents'.
    stated = run_summary(ds)["forcing"]["stokes"]
    assert "stokes.nc" in stated["files"]
    assert stated["variables"] == "VSDX, VSDY"


def test_it_adds_to_the_currents_as_the_same_current_would(files):
    # Still currents plus the Stokes drift drift as a current of the Stokes drift's velocity.
    with_stokes = forced(files["still"], waves=files["stokes"])
    as_current = forced(files["east"])
    for name in ("particle_col", "particle_row", "contamination", "cell_particles"):
        if name in as_current:
            np.testing.assert_array_equal(with_stokes[name].values, as_current[name].values)


@pytest.mark.parametrize(
    ("waves", "stokes"),
    [
        pytest.param("stokes", "off", id="switched-off"),
        pytest.param("plain", "auto", id="wave-files-without-it"),
    ],
)
def test_without_it_a_run_is_bit_for_bit_a_run_without_waves(files, waves, stokes):
    settings = {"winds": files["winds"], "diffusivity": 2.0, "release_rate": 40.0, "seed": 3}
    with_waves = forced(files["east"], waves=files[waves], stokes=stokes, **settings)
    without = forced(files["east"], **settings)
    same_arrays(with_waves, without)
    assert with_waves.attrs["windage"] == without.attrs["windage"] == WINDAGE_WITHOUT_STOKES
    assert "stokes_files" not in with_waves.attrs


def test_the_windage_by_default_is_the_smaller_share_with_it(files):
    winds = {"winds": files["winds"]}
    assert forced(files["still"], waves=files["stokes"], **winds).attrs["windage"] == (
        WINDAGE_WITH_STOKES
    )
    given = forced(files["still"], waves=files["stokes"], windage=0.03, **winds)
    assert given.attrs["windage"] == 0.03
    # With the default windage, the spill drifts with 2 % of the wind plus the Stokes drift.
    explicit = forced(files["still"], waves=files["stokes"], windage=WINDAGE_WITH_STOKES, **winds)
    same_arrays(forced(files["still"], waves=files["stokes"], **winds), explicit)


def test_an_ensemble_adds_it_to_every_member(files):
    settings = {
        "sources": SOURCES[:1],
        "start": START,
        "duration": "2h",
        "step": "30min",
        "members": 2,
        "seed": 1,
        "workers": 1,
        "winds": files["winds"],
    }
    path = bundled_map_path("saronic_gulf")
    with_stokes = ensemble(path, currents=files["still"], waves=files["stokes"], **settings)
    assert with_stokes.attrs["windage"] == WINDAGE_WITH_STOKES
    np.testing.assert_array_equal(with_stokes["member_windage"].values, WINDAGE_WITH_STOKES)
    off = ensemble(path, currents=files["still"], waves=files["stokes"], stokes="off", **settings)
    assert off.attrs["windage"] == WINDAGE_WITHOUT_STOKES
    assert not np.array_equal(with_stokes["probability_any"], off["probability_any"])


@pytest.mark.parametrize(
    ("waves", "message"),
    [
        (None, "stokes on needs waves that carry a Stokes drift"),
        ("plain", r"stokes on needs waves that carry a Stokes drift .*plain\.nc carry none"),
    ],
)
def test_stokes_on_without_a_stokes_drift_is_refused(files, waves, message):
    settings = {"stokes": "on"}
    if waves is not None:
        settings["waves"] = files[waves]
    with pytest.raises(ScenarioError, match=message):
        forced(files["still"], **settings)


def test_the_command_line_refuses_it_in_one_line(files, tmp_path):
    result = CliRunner().invoke(
        app,
        [
            "run",
            "saronic_gulf",
            "--source",
            "72,140",
            "--currents",
            str(files["still"]),
            "--waves",
            str(files["plain"]),
            "--stokes",
            "on",
            "--start",
            START,
            "--duration",
            "1h",
            "--out",
            str(tmp_path / "out"),
        ],
    )
    assert result.exit_code != 0
    lines = result.output.strip().splitlines()
    assert len(lines) == 1
    assert "--stokes on needs --waves" in lines[0]
    assert not (tmp_path / "out").exists()
