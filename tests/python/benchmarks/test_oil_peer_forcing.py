"""The oil peer benchmark's uniform scenario (benchmarks/oil_peer/compare.py): the all-water map
and the uniform currents and winds it writes for kelvane, and a plain run on them drifting as
the uniform forcing says."""

import importlib.util
import sys
from pathlib import Path

import netCDF4
import numpy as np
import pytest
from kelvane_lab.maps import load_map
from kelvane_lab.maps.georef import load_georef

SCRIPT = Path(__file__).resolve().parents[3] / "benchmarks" / "oil_peer" / "compare.py"


@pytest.fixture(scope="module")
def compare():
    found = importlib.util.spec_from_file_location("oil_peer_compare", SCRIPT)
    assert found is not None
    assert found.loader is not None
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module
    found.loader.exec_module(module)
    return module


def settings(compare, **changes):
    return {**compare.DEFAULTS, "particles": 40, "duration_h": 6.0, **changes}


def test_the_map_is_open_water_around_the_release_and_holds_the_drift(compare, tmp_path):
    path, written, (row, col) = compare.write_open_sea_map(
        tmp_path, settings(compare, duration_h=120.0)
    )
    codes = load_map(path)
    georef = load_georef(path, codes.shape)
    assert georef == written
    assert (codes == 1).all()
    assert georef.north - (row + 1) * georef.lat_step <= compare.RELEASE_LAT
    assert compare.RELEASE_LAT <= georef.north - row * georef.lat_step
    assert georef.west + col * georef.lon_step <= compare.RELEASE_LON
    assert compare.RELEASE_LON <= georef.west + (col + 1) * georef.lon_step
    # 120 h at 0.2 m/s plus 3 % of 7 m/s is 177 km east: the map reaches beyond it.
    per_deg_lon = compare.KM_PER_DEG_LAT * np.cos(np.radians(compare.RELEASE_LAT))
    assert (georef.east - compare.RELEASE_LON) * per_deg_lon > 177.12 + 10


@pytest.mark.parametrize(
    ("file", "east", "north", "wind", "current"),
    [
        ("winds", "u10", "v10", 7.0, 0.2),
        ("currents", "uo", "vo", 7.0, 0.2),
        ("winds", "u10", "v10", 11.5, 0.6),
        ("currents", "uo", "vo", 11.5, 0.6),
    ],
)
def test_the_files_hold_the_uniform_wind_and_current(
    compare, tmp_path, file, east, north, wind, current
):
    scenario = compare.write_scenario(
        tmp_path, settings(compare, wind_from_west_ms=wind, current_east_ms=current)
    )
    expected = wind if file == "winds" else current
    with netCDF4.Dataset(scenario[file]) as nc:
        u = np.ma.filled(nc[east][:], np.nan)
        v = np.ma.filled(nc[north][:], np.nan)
        records = nc.dimensions["valid_time" if file == "winds" else "time"].size
    top = u if u.ndim == 3 else u[:, 0]
    np.testing.assert_allclose(top, expected, atol=2e-3)  # the winds' int16 packing
    np.testing.assert_allclose(v if v.ndim == 3 else v[:, 0], 0.0, atol=2e-3)
    assert records == 7  # the hours 0 to 6


def test_a_plain_run_on_the_files_drifts_east_as_the_uniform_forcing_says(compare):
    result = compare.kelvane_budget(settings(compare, duration_h=3.0, step_min=30.0), oil=False)
    assert list(result["hours"]) == ["3"]
    cloud = result["hours"]["3"]
    assert cloud["particles"] == 40
    # Current plus windage for 3 h is 4.43 km (a wind from the east would give 0.11 km);
    # kelvane releases in the first step, after its move, and the centroid lies within a cell
    # (2 km) of the drift.
    assert cloud["uniform_drift_east_km"] == pytest.approx(4.428)
    assert abs(cloud["east_km"] - cloud["uniform_drift_east_km"]) < compare.CELL_KM
    assert abs(cloud["north_km"]) < compare.CELL_KM / 2


@pytest.mark.parametrize(
    ("offered", "passed", "missing"),
    [
        ("", [], ["temperature_c", "salinity_psu"]),
        ("  --water-temperature <float>\n", ["--water-temperature"], ["salinity_psu"]),
        (
            "  --water-temperature <float>\n  --salinity <float>\n",
            ["--water-temperature", "--salinity"],
            [],
        ),
    ],
)
def test_the_oil_run_passes_the_oil_the_mass_the_particles_and_the_offered_water(
    compare, tmp_path, offered, passed, missing
):
    scenario = compare.write_scenario(tmp_path, settings(compare))
    command, not_passed = compare.kelvane_arguments(
        scenario, settings(compare, mass_t=452.0), tmp_path / "run", True, offered
    )
    assert command[command.index("--oil") + 1] == "ALASKA NORTH SLOPE"
    assert command[command.index("--amount") + 1] == "452t"
    assert command[command.index("--particles") + 1] == "40"
    assert "--fuel" not in command
    given = {"--water-temperature": "12", "--salinity": "35"}
    for option in passed:
        assert command[command.index(option) + 1] == given[option]
    for option in set(given) - set(passed):
        assert option not in command
    assert [entry.split("=")[0] for entry in not_passed] == missing
