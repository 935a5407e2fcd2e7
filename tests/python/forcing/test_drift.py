"""The drift of a forced run: currents and winds on the map's cells, combined with their
coefficients, linear in time between records, driving the simulator on a set drift step by
step; a run the forcing does not cover is refused before any step."""

import numpy as np
import pytest
import xarray as xr
from kelvane_lab._native import Simulator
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
    sim = Simulator(
        codes,
        dt=dt,
        gamma=gamma,
        flow=0.0,
        number_of_sources=2,
        max_contamination_value=100,
        source_fuel=0,
        random_seed=3,
        kw=0.0,
        kc=1.0,
        triangular=False,
        drift="set",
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
        (
            [1, 6],
            START,
            2,
            r"^currents: the records start at 2026-03-01T01:00.*, 1 h after the window's start "
            r"2026-03-01T00:00",
        ),
        (
            [0, 2],
            START,
            5,
            r"^currents: the records end at 2026-03-01T02:00.*, 0\.5 h before the window's end "
            r"2026-03-01T02:30",
        ),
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


def forecast(hours, easts, norths):
    """A forcing of several forecast members (member m uniform at easts[m], norths[m] m/s)."""
    members = [
        normal_form(hours, [e] * len(hours), [n] * len(hours))
        for e, n in zip(easts, norths, strict=True)
    ]
    return xr.concat(members, dim="member").assign_coords(member=np.arange(len(easts)))


CURRENTS = forecast([0, 6], [0.1, 0.3], [0.0, -0.1])
WINDS = forecast([0, 3, 6], [2.0, 6.0, 10.0], [-4.0, 0.0, 4.0])


@pytest.mark.parametrize(
    ("current_factor", "windage", "currents_member", "winds_member"),
    [(1.0, 0.03, 0, 0), (0.5, 0.02, 1, 2), (1.5, 0.0, 1, 1), (0.0, 0.04, 0, 1)],
)
def test_a_series_drifts_on_its_forecast_members_with_its_coefficients(
    current_factor, windage, currents_member, winds_member
):
    from kelvane_lab.forcing.drift import ForcingOnMap

    on_map = ForcingOnMap(GEOREF, currents=CURRENTS, winds=WINDS)
    series = on_map.series(
        current_factor=current_factor,
        windage=windage,
        currents_member=currents_member,
        winds_member=winds_member,
    )
    alone = DriftSeries(
        GEOREF,
        currents=CURRENTS.isel(member=currents_member),
        winds=WINDS.isel(member=winds_member),
        current_factor=current_factor,
        windage=windage,
    )
    east = current_factor * CURRENTS["eastward"].values[currents_member, 0, 0, 0]
    east += windage * WINDS["eastward"].values[winds_member, 0, 0, 0]
    north = current_factor * CURRENTS["northward"].values[currents_member, 0, 0, 0]
    north += windage * WINDS["northward"].values[winds_member, 0, 0, 0]
    for hour in (0, 2, 5):
        time = int(START.astype(np.int64)) + hour * 3600 * 10**9
        row, column = series.at(time)
        # Bit for bit the series of those members read alone.
        np.testing.assert_array_equal(row, alone.at(time)[0])
        np.testing.assert_array_equal(column, alone.at(time)[1])
        expected = to_drift(uniform(east), uniform(north), GEOREF)
        np.testing.assert_allclose(row, expected[0], rtol=1e-12, atol=1e-18)
        np.testing.assert_allclose(column, expected[1], rtol=1e-12, atol=1e-18)


class CountingRegridder:
    """A regridder that counts the records it regrids."""

    def __init__(self, inner):
        self.inner = inner
        self.calls = 0

    def apply(self, record):
        self.calls += 1
        return self.inner.apply(record)


def test_series_of_one_forcing_on_the_map_regrid_each_record_once():
    from kelvane_lab.forcing.drift import ForcingOnMap

    on_map = ForcingOnMap(GEOREF, currents=CURRENTS, winds=WINDS, keep=100)
    counters = []
    for field in on_map.fields.values():
        field.regridder = CountingRegridder(field.regridder)
        counters.append(field.regridder)
    drifts = []
    for windage in (0.01, 0.02, 0.03):
        sim = simulator()
        drive(sim, on_map.series(windage=windage, current_factor=2 * windage), START, 1800.0, 12)
        drifts.append(sim.drift_column)
    # 2 records of currents and 3 of winds, two components each, whatever the series.
    assert [c.calls for c in counters] == [2 * 2, 2 * 3]
    assert not np.array_equal(drifts[0], drifts[1])


def test_a_forcing_on_the_map_sent_to_another_process_gives_the_same_drift():
    import pickle

    from kelvane_lab.forcing.drift import ForcingOnMap

    on_map = ForcingOnMap(GEOREF, currents=CURRENTS, winds=WINDS)
    here = simulator()
    drive(here, on_map.series(windage=0.03, winds_member=2), START, 1800.0, 12)
    copy = pickle.loads(pickle.dumps(on_map))
    there = simulator()
    drive(there, copy.series(windage=0.03, winds_member=2), START, 1800.0, 12)
    np.testing.assert_array_equal(there.positions, here.positions)
    np.testing.assert_array_equal(there.drift_column, here.drift_column)


@pytest.mark.parametrize(
    ("settings", "message"),
    [
        ({"currents_member": 2}, "the currents have 2 forecast members: there is no member 2"),
        ({"winds_member": -1}, "the winds have 3 forecast members: there is no member -1"),
    ],
)
def test_a_forecast_member_the_forcing_lacks_is_refused(settings, message):
    from kelvane_lab.forcing.drift import ForcingOnMap

    with pytest.raises(ForcingError, match=message):
        ForcingOnMap(GEOREF, currents=CURRENTS, winds=WINDS).series(**settings)
