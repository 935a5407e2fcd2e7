"""The drift of a forced run: currents and winds on the map's cells, combined with their
coefficients, linear in time between records, driving the forced simulator step by step; a run
the forcing does not cover is refused before any step."""

import numpy as np
import pytest
import xarray as xr
from kelvane_lab._native import ForcedSimulator
from kelvane_lab.forcing.drift import DriftSeries, drive
from kelvane_lab.forcing.grid import to_drift
from kelvane_lab.forcing.readers import ForcingError
from kelvane_lab.maps.georef import Georef

GEOREF = Georef(north=38.0, west=23.5, lat_step=0.01, lon_step=0.0125, rows=20, cols=30)
LAT = np.round(np.arange(37.7, 38.01, 0.05), 10)
LON = np.round(np.arange(23.45, 23.91, 0.05), 10)
START = np.datetime64("2026-03-01T00:00", "ns")


def normal_form(hours, east, north):
    """A forcing in the readers' normal form: (time, lat, lon), uniform in space per record."""
    shape = (len(hours), LAT.size, LON.size)
    times = START + np.array(hours, dtype="timedelta64[h]")
    return xr.Dataset(
        {
            "eastward": (("time", "lat", "lon"), np.broadcast_to(np.c_[east][:, :, None], shape)),
            "northward": (
                ("time", "lat", "lon"),
                np.broadcast_to(np.c_[north][:, :, None], shape),
            ),
        },
        coords={"time": times, "lat": LAT, "lon": LON},
    )


def simulator(gamma=0.0, dt=600.0):
    codes = np.ones((GEOREF.rows, GEOREF.cols), dtype=np.int32)
    sim = ForcedSimulator(
        codes,
        dt=dt,
        gamma=gamma,
        flow=0.0,
        number_of_sources=2,
        max_contamination_value=100,
        source_fuel=0,
        random_seed=3,
    )
    sim.reset(-1, np.array([[4, 12], [3, 20]], dtype=np.int32))
    return sim


def uniform(value):
    return np.full((GEOREF.rows, GEOREF.cols), value)


def test_currents_and_winds_combine_with_their_coefficients():
    currents = normal_form([0, 6], [0.1, 0.1], [0.0, 0.0])
    winds = normal_form([0, 3, 6], [10.0] * 3, [-5.0] * 3)
    series = DriftSeries(GEOREF, currents=currents, winds=winds, current_factor=2.0, windage=0.03)
    row, column = series.at(int(START.astype(np.int64)) + 3600 * 10**9)
    # 2 * 0.1 + 0.03 * 10 m/s east, 0.03 * -5 m/s north.
    expected_row, expected_column = to_drift(uniform(0.5), uniform(-0.15), GEOREF)
    np.testing.assert_allclose(row, expected_row, rtol=1e-12)
    np.testing.assert_allclose(column, expected_column, rtol=1e-12)


def test_each_step_takes_the_drift_at_its_start_time():
    # The eastward current grows from 0 to 0.3 m/s over 3 hours, then falls back to 0.
    currents = normal_form([0, 3, 6], [0.0, 0.3, 0.0], [0.0, 0.0, 0.0])
    series = DriftSeries(GEOREF, currents=currents)
    sim = simulator()
    seen = []
    drive(sim, series, START, 1800.0, 10, lambda done: seen.append(sim.drift_column))
    for done, drift in enumerate(seen):
        time = int(START.astype(np.int64)) + done * 1800 * 10**9
        np.testing.assert_array_equal(drift, series.at(time)[1])
    # Half-way up the ramp (1.5 h) the current is 0.15 m/s.
    np.testing.assert_allclose(seen[3], to_drift(uniform(0.15), uniform(0.0), GEOREF)[1])


def test_a_steady_current_moves_particles_by_speed_times_step():
    currents = normal_form([0, 12], [0.05, 0.05], [-0.02, -0.02])
    sim = simulator()
    expected = sim.positions.copy()
    row, column = to_drift(uniform(0.05), uniform(-0.02), GEOREF)
    drive(sim, DriftSeries(GEOREF, currents=currents), START, 600.0, 12)
    for _ in range(12):
        cells = expected.astype(int)
        expected[0] = row[cells[0], cells[1]] * 600.0 + 0.0 + expected[0]
        expected[1] = column[cells[0], cells[1]] * 600.0 + 0.0 + expected[1]
    np.testing.assert_array_equal(sim.positions, expected)


@pytest.mark.parametrize(
    ("hours", "start", "steps", "message"),
    [
        ([1, 6], START, 2, r"the currents start 1 hours after the run does"),
        ([0, 2], START, 5, r"the currents end 0\.5 hours before the run does"),
    ],
)
def test_a_run_the_forcing_does_not_cover_is_refused_before_any_step(hours, start, steps, message):
    sim = simulator()
    before = sim.positions
    series = DriftSeries(GEOREF, currents=normal_form(hours, [0.1] * 2, [0.0] * 2))
    with pytest.raises(ForcingError, match=message):
        drive(sim, series, start, 1800.0, steps)
    np.testing.assert_array_equal(sim.positions, before)


def test_a_forcing_short_of_the_map_is_refused_naming_the_side():
    currents = normal_form([0, 1], [0.1] * 2, [0.0] * 2).sel(lat=slice(None, 37.9))
    with pytest.raises(ForcingError, match="currents: the forcing does not cover the map's north"):
        DriftSeries(GEOREF, currents=currents)
