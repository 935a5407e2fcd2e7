"""Backward runs on forcing (`backward`): a run back from where a forward run ended, at its end
time, returns to where the forward run started (exactly, but for the integrator's error,
without diffusion; within the diffusion's spread with it), its clock runs back from its start
and its files say so; a forward run is unchanged by the setting's existence."""

import json

import numpy as np
import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.scenarios import run
from typer.testing import CliRunner

from .release_support import COL, GEOREF, MAP, ROW, START, lonlat

# Six hours from START (the forcing's first record) and back.
END = "2026-03-01T06:00"
HOURS = 6
# Where the forward runs start: the middle of an open-water cell (ROW, COL).
A = (ROW + 0.5, COL + 0.5)


def released(currents, start, at, *, count, diffusivity=0.0, **settings):
    """A run of ``count`` particles released at the cell position ``at`` at ``start``."""
    lon, lat = lonlat(*at)
    return run(
        MAP,
        currents=currents,
        start=start,
        duration=f"{HOURS}h",
        step="10min",
        release=[(lon, lat)],
        release_count=count,
        diffusivity=diffusivity,
        cap=100_000,
        seed=3,
        **settings,
    )


def end_positions(ds):
    rows = ds["particle_row"].isel(step=-1).values
    cols = ds["particle_col"].isel(step=-1).values
    keep = np.isfinite(rows)
    return rows[keep], cols[keep]


def mean_end(ds):
    rows, cols = end_positions(ds)
    return float(rows.mean()), float(cols.mean())


@pytest.mark.parametrize(
    ("field", "tolerance"),
    [
        # The columns' drift on the particles' row is the same at every step: only rounding.
        ("uniform", 1e-9),
        # Each step takes the drift at its start position: the error of the Euler steps, some
        # 0.01 cells over 36 steps of this shear (a cell is some 0.9 km).
        ("sheared", 0.03),
    ],
)
def test_back_from_where_a_forward_run_ended_returns_to_its_start(drift_fields, field, tolerance):
    forward = released(drift_fields[field], START, A, count=4)
    there = mean_end(forward)
    # The forward run went somewhere: several cells east.
    assert there[1] - A[1] > 5
    back = released(drift_fields[field], END, there, count=4, backward=True)
    rows, cols = end_positions(back)
    assert rows.size == 4
    np.testing.assert_allclose(rows, A[0], atol=tolerance)
    np.testing.assert_allclose(cols, A[1], atol=tolerance)


def test_the_return_is_within_the_spread_of_the_same_diffusivity(drift_fields):
    diffusivity = 5.0
    count = 400
    forward = released(drift_fields["sheared"], START, A, count=count, diffusivity=diffusivity)
    there = mean_end(forward)
    back = released(
        drift_fields["sheared"], END, there, count=count, diffusivity=diffusivity, backward=True
    )
    rows, cols = end_positions(back)
    assert rows.size == count
    height, width = cell_sizes(GEOREF)
    # The spread of a random walk of diffusivity K over T, sqrt(2 K T), in cells.
    spread = np.sqrt(2 * diffusivity * HOURS * 3600) / np.sqrt(height * width[ROW])
    assert spread > 0.3
    # The backward particles spread as much as forward ones would: the diffusion keeps its sign.
    for values in (rows, cols):
        assert 0.7 * spread < values.std() < 1.4 * spread
    # Their mean returns to A: the error of two means of `count` particles, a few spreads / 20.
    assert abs(rows.mean() - A[0]) < 4 * spread / np.sqrt(count) * np.sqrt(2)
    assert abs(cols.mean() - A[1]) < 4 * spread / np.sqrt(count) * np.sqrt(2) + 0.03


def test_a_backward_run_steps_its_clock_back_from_its_start(drift_fields):
    ds = released(drift_fields["uniform"], END, A, count=2, backward=True, every="1h")
    times = ds["time"].values
    expected = np.datetime64(END) - np.arange(HOURS + 1) * np.timedelta64(1, "h")
    np.testing.assert_array_equal(times, expected.astype("datetime64[ns]"))
    assert ds.attrs["direction"] == "backward"
    assert ds.attrs["earliest_time"] == "2026-03-01T00:00:00"
    assert ds.attrs["start"] == "2026-03-01T06:00:00"
    assert "Seibert and Frank 2004" in ds.attrs["backward_method"]
    assert ds.attrs["time_coverage_start"] == "2026-03-01T00:00:00Z"
    assert ds.attrs["time_coverage_end"] == "2026-03-01T06:00:00Z"
    assert ds.attrs["time_coverage_resolution"] == "PT1H"
    # Back in time the particles go west, against the eastward current.
    assert mean_end(ds)[1] < A[1] - 5
    # The first arrival in a cell is the latest time the oil found may have been there.
    reached = np.isfinite(ds["arrival_step"].values)
    arrival = ds["arrival_time"].values[reached]
    assert arrival.max() == np.datetime64(END)
    assert arrival.min() >= np.datetime64(START)


def test_a_forward_run_says_no_direction(drift_fields):
    forward = released(drift_fields["uniform"], START, A, count=2)
    assert "direction" not in forward.attrs
    assert forward["time"].values[0] == np.datetime64(START)


def test_a_release_over_a_window_enters_back_from_its_end(drift_fields):
    # Found from 04:00 to 05:00: the backward run from 06:00 releases from 05:00 (step 6) back
    # toward 04:00 (step 12), a particle a step as a forward run releases over a window.
    ds = released(
        drift_fields["uniform"],
        END,
        A,
        count=6,
        backward=True,
        release_start="2026-03-01T04:00",
        release_end="2026-03-01T05:00",
        every="30min",
    )
    assert ds["released"].values.tolist() == [0, 0, 1, 4, 6, 6, 6, 6, 6, 6, 6, 6, 6]
    assert "2026-03-01T04:00:00Z to 2026-03-01T05:00:00Z" in ds.attrs["releases"]


def test_the_command_writes_a_backward_run_in_clock_time(drift_fields, tmp_path):
    out = tmp_path / "back"
    lon, lat = lonlat(*A)
    args = [
        "run", str(MAP), "--currents", drift_fields["uniform"], "--start", END, "--duration", "6h",
        "--step", "30min", "--backward", "--release", f"{lon!r},{lat!r}", "--release-count",
        "3", "--out", str(out), "--animation", "none",
    ]  # fmt: skip
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "run.nc") as written:
        times = written["time"].values
        assert times[0] == np.datetime64(END)
        assert times[-1] == np.datetime64(START)
        assert (np.diff(times) < np.timedelta64(0, "ns")).all()
        assert written.attrs["direction"] == "backward"
    summary = json.loads((out / "summary.json").read_text())
    assert summary["direction"] == "backward"
    assert summary["end_hours_before_release"] == 6.0
    assert "end_hours_after_release" not in summary
    assert summary["forcing"]["direction"] == "backward"
    assert summary["forcing"]["earliest_time"] == "2026-03-01T00:00:00"
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(out / "density.tif") as src:
        first, last = src.tags(1), src.tags(src.count)
    assert first["TIME"] == "2026-03-01T06:00:00Z"
    assert first["HOURS_BEFORE_RELEASE"] == "0"
    assert last["TIME"] == "2026-03-01T00:00:00Z"
    assert last["HOURS_BEFORE_RELEASE"] == "6"
    assert "HOURS_AFTER_RELEASE" not in last
