"""Particle trajectories of a run on forcing: one trajectory per particle released, in the CF
discrete-sampling-geometry form, following each particle through the snapshots with its status
(active, stranded beside a coast, left the map, not released yet)."""

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.maps.georef import Georef
from kelvane_lab.maps.mapmaking import write_map
from kelvane_lab.scenarios import run, write_run_outputs
from kelvane_lab.scenarios.outputs.cf import TRAJECTORY_STATUS
from kelvane_lab.scenarios.outputs.trajectories import trajectories
from typer.testing import CliRunner

START = "2024-07-01T00:00"
ACTIVE, STRANDED, LEFT = (TRAJECTORY_STATUS[k] for k in ("active", "stranded", "left_the_map"))

# 12 x 16 cells of 0.01 degrees; a pier of land across rows 0..5 at columns 9..10. An eastward
# current drives the particles released north of it onto the pier and those south of it off the
# map's eastern edge.
PIER_ROWS = 6


@pytest.fixture(scope="module")
def pier(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pier")
    codes = np.ones((12, 16), dtype=np.int32)
    codes[:PIER_ROWS, 9:11] = 0
    georef = Georef(north=37.8, west=23.3, lat_step=0.01, lon_step=0.01, rows=12, cols=16)
    path = write_map(folder / "pier.csv", codes, georef)
    box = (georef.south - 0.2, georef.north + 0.2, georef.west - 0.2, georef.east + 0.2)
    currents = samples.write_cmems_currents(
        folder / "east.nc", box, START, 8, samples.uniform(0.8, 0.0)
    )
    return path, currents


def pier_run(pier, **settings):
    path, currents = pier
    base = {
        "sources": [(2, 3), (9, 4)],
        "currents": currents,
        "start": START,
        "duration": "4h",
        "step": "10min",
        "diffusivity": 1.0,
        "release_rate": 30.0,
        "fuel": 40,
        "every": 3,
    }
    return run(path, **{**base, **settings})


@pytest.fixture(scope="module")
def pier_outputs(pier):
    return pier_run(pier)


def test_each_particle_is_followed_from_its_release_to_the_coast_or_the_edge(pier_outputs):
    ds = pier_outputs
    traj = trajectories(ds)
    released = ds["released"].values
    assert traj.sizes == {"trajectory": released[-1], "time": ds.sizes["step"]}
    status = traj["status"].values
    for t in range(ds.sizes["step"]):
        on_map = int(ds["particles"].values[t])
        column = status[:, t]
        # Released particles are on the map or gone over its edge; the rest are not out yet.
        assert np.sum((column == ACTIVE) | (column == STRANDED)) == on_map
        assert np.sum(column == LEFT) == released[t] - on_map
        assert np.all(column[released[t] :] == -1)
        # The particle in each slot of the run's snapshot is at its trajectory's position.
        slots = ds["particle_id"].values[t, :on_map].astype(int)
        np.testing.assert_array_equal(
            traj["lat"].values[slots, t], ds["particle_lat"].values[t, :on_map].astype(np.float32)
        )
        np.testing.assert_array_equal(
            traj["lon"].values[slots, t], ds["particle_lon"].values[t, :on_map].astype(np.float32)
        )
        gone = column == LEFT
        assert np.isnan(traj["lat"].values[gone, t]).all()
    # A particle that left never comes back; the eastward current sends some over the edge and
    # holds others against the pier.
    for row in status:
        left_at = np.flatnonzero(row == LEFT)
        if left_at.size:
            assert np.all(row[left_at[0] :] == LEFT)
    assert (status[:, -1] == LEFT).sum() > 0
    assert (status[:, -1] == STRANDED).sum() > 0


def test_stranded_particles_lie_beside_the_pier_and_left_ones_crossed_the_east_edge(
    pier, pier_outputs
):
    ds = pier_outputs
    traj = trajectories(ds)
    status = traj["status"].values
    east_edge = 23.3 + 16 * 0.01
    pier_west = 23.3 + 9 * 0.01
    for k, row in enumerate(status):
        seen = np.flatnonzero(np.isfinite(traj["lon"].values[k]))
        if np.any(row == STRANDED):
            at = np.flatnonzero(row == STRANDED)
            lon = traj["lon"].values[k, at]
            lat = traj["lat"].values[k, at]
            assert np.all((lon < pier_west) & (lon >= pier_west - 0.01))
            assert np.all(lat > 37.8 - PIER_ROWS * 0.01)
        if np.any(row == LEFT):
            last_seen = traj["lon"].values[k, seen[-1]]
            # About 1.6 cells a snapshot, and a search for a free cell may add a few.
            assert last_seen > east_edge - 0.04


def test_the_trajectory_file_is_a_cf_trajectory_and_reads_back(pier_outputs, tmp_path):
    files = write_run_outputs(pier_outputs, tmp_path / "out", animation="none")
    assert "trajectories.nc" in files
    with xr.open_dataset(files["trajectories.nc"]) as back:
        assert back.attrs["featureType"] == "trajectory"
        assert back["trajectory"].attrs["cf_role"] == "trajectory_id"
        assert back["time"].values[0] == np.datetime64(START)
        expected = trajectories(pier_outputs)
        np.testing.assert_array_equal(back["lat"].values, expected["lat"].values)
        # The status reads back with its fill value (not yet released) as NaN.
        status = back["status"].values
        np.testing.assert_array_equal(np.nan_to_num(status, nan=-1), expected["status"].values)
    # The file's own run.nc gives the same trajectories as the run in memory.
    with xr.open_dataset(files["run.nc"]) as run_back:
        again = trajectories(run_back)
    np.testing.assert_array_equal(again["status"].values, expected["status"].values)
    np.testing.assert_array_equal(again["lon"].values, expected["lon"].values)


def test_the_same_run_gives_the_same_trajectories(pier, pier_outputs):
    again = trajectories(pier_run(pier))
    first = trajectories(pier_outputs)
    for name in ("lat", "lon", "status"):
        np.testing.assert_array_equal(again[name].values, first[name].values)


def test_runs_without_forcing_have_no_trajectories(tmp_path):
    ds = run(np.ones((8, 8), dtype=np.int32), sources=[(4, 4)], steps=3)
    with pytest.raises(ValueError, match="trajectories need a run on forcing"):
        trajectories(ds)
    files = write_run_outputs(ds, tmp_path / "plain", animation="none")
    assert "trajectories.nc" not in files


def test_kelvane_run_on_forcing_writes_trajectories(pier, tmp_path):
    path, currents = pier
    out = tmp_path / "cli"
    result = CliRunner().invoke(
        app,
        [
            "run",
            str(path),
            "--source",
            "9,4",
            "--currents",
            str(currents),
            "--start",
            START,
            "--duration",
            "1h",
            "--step",
            "10min",
            "--every",
            "1",
            "--out",
            str(out),
        ],
    )
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "trajectories.nc") as back:
        assert back.sizes["time"] == 7
        assert back.sizes["trajectory"] >= 1
