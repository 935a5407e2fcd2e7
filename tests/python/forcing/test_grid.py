"""Forcing on the map's grid: bilinear interpolation onto the cell centres (exact for linear
fields, land left out and filled), coverage refused with the side named, east/north velocities
as row/column drift, and the diffusivity's dispersion scale, checked on the simulator on a set
drift."""

import math

import numpy as np
import pytest
from kelvane_lab._native import Simulator
from kelvane_lab.forcing.grid import (
    METRES_PER_DEGREE,
    Bilinear,
    cell_sizes,
    dispersion_for,
    to_drift,
)
from kelvane_lab.maps.georef import Georef

# 20 x 30 cells of 0.01 degrees off the Saronic Gulf; a product grid of 0.05 degrees around it.
GEOREF = Georef(north=38.0, west=23.5, lat_step=0.01, lon_step=0.0125, rows=20, cols=30)
LAT = np.round(np.arange(37.7, 38.01, 0.05), 10)
LON = np.round(np.arange(23.45, 23.91, 0.05), 10)


def linear(lat, lon):
    return 0.3 + 2.0 * (lat - 37.8) - 1.5 * (lon - 23.6)


def test_a_linear_field_is_interpolated_exactly():
    record = linear(LAT[:, None], LON[None, :])
    out = Bilinear.onto(LAT, LON, GEOREF).apply(record)
    expected = linear(GEOREF.latitudes()[:, None], GEOREF.longitudes()[None, :])
    np.testing.assert_allclose(out, expected, rtol=0, atol=1e-12)


@pytest.mark.parametrize(("land", "filled"), [("nearest", linear(38.0, 23.65)), ("zero", 0.0)])
def test_land_is_left_out_and_cells_with_only_land_around_are_filled(land, filled):
    record = linear(LAT[:, None], LON[None, :])
    record[np.ix_(LAT >= 37.9 - 1e-9, LON <= 23.6 + 1e-9)] = np.nan  # land in the north-west
    out = Bilinear.onto(LAT, LON, GEOREF, land=land).apply(record)
    assert np.isfinite(out).all()
    lat, lon = GEOREF.latitudes(), GEOREF.longitudes()
    # Cell (0, 0) at 37.995 N 23.506 E has land at its four neighbours: the nearest water point
    # is 38.0 N 23.65 E (the other candidates lie south of 37.9 N, farther).
    assert out[0, 0] == pytest.approx(filled, abs=1e-12)
    # Cell (5, 8) at 37.945 N 23.606 E has water only at its two eastern neighbours (23.65 E):
    # their renormalised weights give the field along that meridian.
    assert out[5, 8] == pytest.approx(linear(lat[5], 23.65), abs=1e-12)
    # Away from land the field is as without it.
    assert out[15, 25] == pytest.approx(linear(lat[15], lon[25]), abs=1e-12)


@pytest.mark.parametrize(
    ("lat", "lon", "side"),
    [
        (LAT[LAT < 37.9], LON, "north"),
        (LAT[LAT > 37.81], LON, "south"),
        (LAT, LON[LON > 23.56], "west"),
        (LAT, LON[LON < 23.8], "east"),
    ],
)
def test_a_grid_short_of_the_map_is_refused_naming_the_side(lat, lon, side):
    with pytest.raises(ValueError, match=f"does not cover the map's {side} side"):
        Bilinear.onto(lat, lon, GEOREF)


def test_velocities_become_rows_and_columns_per_second():
    east = np.ones((GEOREF.rows, GEOREF.cols))
    north = np.full((GEOREF.rows, GEOREF.cols), 2.0)
    row, column = to_drift(east, north, GEOREF)
    height, _ = cell_sizes(GEOREF)
    assert height == pytest.approx(0.01 * 111_195.08, rel=1e-6)
    np.testing.assert_allclose(row, -2.0 / height)  # north is up: rows run south
    lat = GEOREF.latitudes()
    np.testing.assert_allclose(
        column[:, 0], 1.0 / (0.0125 * METRES_PER_DEGREE * np.cos(np.radians(lat)))
    )


def forced(georef, *, gamma, sources, dt):
    codes = np.ones((georef.rows, georef.cols), dtype=np.int32)
    sim = Simulator(
        codes,
        dt=dt,
        gamma=gamma,
        flow=0.0,
        number_of_sources=sources.shape[1],
        max_contamination_value=1_000_000,
        source_fuel=0,
        random_seed=7,
        kw=0.0,
        kc=1.0,
        triangular=False,
        drift="set",
    )
    sim.reset(-1, sources)
    return sim


def test_a_uniform_current_moves_particles_by_speed_times_step_over_cell_size():
    dt = 600.0
    sources = np.array([[3, 10, 16], [2, 5, 8]], dtype=np.int32)
    sim = forced(GEOREF, gamma=0.0, sources=sources, dt=dt)
    east = np.full((GEOREF.rows, GEOREF.cols), 0.05)  # m/s
    north = np.full((GEOREF.rows, GEOREF.cols), -0.02)
    row, column = to_drift(east, north, GEOREF)
    sim.set_drift(row, column)
    expected = sim.positions.copy()
    for _ in range(10):
        sim.step()
        cells = expected.astype(int)
        expected[0] = row[cells[0], cells[1]] * dt + 0.0 + expected[0]
        expected[1] = column[cells[0], cells[1]] * dt + 0.0 + expected[1]
    np.testing.assert_array_equal(sim.positions, expected)
    # 0.02 m/s south for 6,000 s is 120 m, about 0.108 of a 1.1 km row.
    assert expected[0, 0] - 3 == pytest.approx(120.0 / (0.01 * METRES_PER_DEGREE), rel=1e-12)


def test_the_dispersion_scale_spreads_particles_as_the_diffusivity_says():
    # Square cells of about 1.11 km at 38 N; 4,000 particles from one cell, no drift.
    lat_step = 0.01
    georef = Georef(
        north=38.5,
        west=23.0,
        lat_step=lat_step,
        lon_step=lat_step / math.cos(math.radians(38.5 - 0.01 * 100)),
        rows=200,
        cols=200,
    )
    diffusivity, dt, steps = 10.0, 600.0, 60
    gamma = dispersion_for(diffusivity, dt, georef)
    count = 4000
    sources = np.full((2, count), 100, dtype=np.int32)
    sim = forced(georef, gamma=gamma, sources=sources, dt=dt)
    for _ in range(steps):
        sim.step()
    height, width = cell_sizes(georef)
    metres = np.stack([(sim.positions[0] - 100) * height, (sim.positions[1] - 100) * width[100]])
    assert metres.shape[1] == count  # none left the map
    expected = 2 * diffusivity * dt * steps
    # The variance of 4,000 draws is within about 2.3 % (one standard error) of the truth.
    for axis in (0, 1):
        assert np.var(metres[axis]) == pytest.approx(expected, rel=0.1)


@pytest.mark.parametrize(
    ("diffusivity", "dt", "message"),
    [(-1.0, 60.0, "diffusivity must be"), (1.0, 0.0, "step must be a positive")],
)
def test_bad_diffusivity_or_step_is_refused(diffusivity, dt, message):
    with pytest.raises(ValueError, match=message):
        dispersion_for(diffusivity, dt, GEOREF)
