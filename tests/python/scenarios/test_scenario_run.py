"""kelvane_lab.scenarios.run: snapshots of one scenario in a CF-1.11 Dataset that matches the
simulator stepped by hand, and survives a NetCDF round trip."""

import kelvane
import numpy as np
import pytest
import xarray as xr
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import run
from kelvane_lab.scenarios.outputs.writers import write_netcdf

from .scenario_support import SMALL_SCENARIO, SMALL_SOURCES


@pytest.mark.parametrize(
    ("steps", "every", "expected"), [(25, 10, [0, 10, 20, 25]), (20, 10, [0, 10, 20]), (0, 5, [0])]
)
def test_snapshots_at_reset_every_k_steps_and_after_the_last(small_map, steps, every, expected):
    ds = run(small_map, steps=steps, every=every, sources=SMALL_SOURCES, **SMALL_SCENARIO)
    assert ds["step"].values.tolist() == expected


def test_snapshots_are_the_simulators_state_at_those_steps(small_map):
    ds = run(small_map, steps=30, every=7, sources=SMALL_SOURCES, seed=11, **SMALL_SCENARIO)
    sim = kelvane.kelvane(
        small_map,
        _dt=1.0,
        _kw=0.5,
        _kc=1.0,
        _gamma=1.0,
        _flow=3.0,
        _number_of_sources=2,
        _max_contamination_value=5,
        _source_fuel=400,
        _random_seed=11,
    )
    sim.reset(-1, np.array(SMALL_SOURCES, dtype=np.int32).T.copy())
    first = np.full(small_map.shape, np.nan)
    for step in range(31):
        if step:
            sim.step()
        first[np.isnan(first) & (sim.density > 0)] = step
        if step in ds["step"].values:
            snap = ds.sel(step=step)
            count = int(snap["particles"])
            np.testing.assert_array_equal(snap["particle_count"].values, sim.density)
            np.testing.assert_array_equal(snap["density"].values, sim.get_normalized_density(True))
            positions = np.stack([snap["particle_row"].values, snap["particle_col"].values])
            np.testing.assert_array_equal(positions[:, :count], sim.contamination_position)
            assert np.isnan(positions[:, count:]).all()
    np.testing.assert_array_equal(ds["arrival_step"].values, first)
    np.testing.assert_array_equal(ds["current_col"].values, np.asarray(sim.u).T)
    np.testing.assert_array_equal(ds["current_row"].values, np.asarray(sim.v).T)
    np.testing.assert_array_equal(ds["wind"].values, sim.wind_speed)


def test_dataset_follows_cf_and_records_the_parameters(small_map):
    ds = run(small_map, steps=5, every=5, sources=SMALL_SOURCES, cap=4, **SMALL_SCENARIO)
    assert ds.attrs["Conventions"] == "CF-1.11, ACDD-1.3"
    assert ds.attrs["max_contamination_value"] == 4
    assert ds.attrs["flow"] == 3.0
    assert ds.attrs["sources"] == "8,12 20,28"
    for name, variable in ds.data_vars.items():
        assert "long_name" in variable.attrs, name
        assert "coverage_content_type" in variable.attrs, name
        # A flag variable (the map's cell codes) states its meanings instead of units.
        assert ("units" in variable.attrs) != ("flag_meanings" in variable.attrs), name
    assert ds["cell_code"].attrs["flag_meanings"] == "land water"
    assert "lat" not in ds.coords


def test_georeferenced_map_gives_latitude_and_longitude():
    ds = run(bundled_map_path("saronic_gulf"), steps=2, every=1, sources=[(64, 84)])
    assert ds["lat"].attrs["standard_name"] == "latitude"
    assert ds["lon"].attrs["units"] == "degrees_east"
    assert ds["lat"].values[0] > ds["lat"].values[-1]
    # A particle's latitude lies within its cell's row band.
    rows = ds["particle_row"].values[-1]
    lat = ds["particle_lat"].values[-1]
    inside = ~np.isnan(rows)
    cells = rows[inside].astype(int)
    step = ds["lat"].values[0] - ds["lat"].values[1]
    assert np.all(np.abs(lat[inside] - ds["lat"].values[cells]) <= step / 2 + 1e-9)


def test_netcdf_round_trip_keeps_every_array(small_map, tmp_path):
    ds = run(small_map, steps=12, every=4, sources=SMALL_SOURCES, **SMALL_SCENARIO)
    write_netcdf(ds, tmp_path / "run.nc")
    with xr.open_dataset(tmp_path / "run.nc") as back:
        xr.testing.assert_identical(back.load(), ds)
