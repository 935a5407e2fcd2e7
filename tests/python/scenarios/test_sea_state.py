"""The sea state of a run on forcing: read from the run's files over its map and window."""

import numpy as np
import pytest
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.seawater import KELVIN
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios.drift import prepare
from kelvane_lab.scenarios.sea_state import sea_state
from kelvane_lab.scenarios.settings.forcing import ForcingOptions
from kelvane_lab.scenarios.settings.scenario import Scenario, load_scenario_map

MAP = bundled_map_path("saronic_gulf")
HOUR = 3_600_000_000_000


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sea")
    written = [*samples.write_saronic_samples(folder), *samples.write_saronic_wave_samples(folder)]
    return {p.name: str(p) for p in written}


def _forcing(files, currents, **settings):
    options = ForcingOptions(
        currents=(files[currents],),
        winds=(files["era5_winds.nc"],),
        waves=(files["ww3_waves.nc"],),
        start="2024-07-01T00:00",
        duration="3h",
        **settings,
    )
    grid = load_scenario_map(MAP)
    return prepare(grid, Scenario(sources=[(64, 84)]), options)


def test_temperature_and_salinity_from_currents_that_carry_them(files):
    forcing = _forcing(files, "cmems_currents.nc")
    state = sea_state(forcing)
    t = int(np.datetime64("2024-07-01T01:30", "ns").astype(np.int64))
    temperature = state.water_temperature.at(t)
    # The sample: 25.5 °C at 37.8° N, a degree warmer per degree south; 38.6 PSU at 23.4° E,
    # 0.2 more per degree east (float32 in the file).
    lat, lon = forcing.georef.latitudes(), forcing.georef.longitudes()
    expected = np.broadcast_to((25.5 - (lat - 37.8))[:, None] + KELVIN, temperature.shape)
    np.testing.assert_allclose(temperature, expected, atol=1e-4)
    salinity = np.broadcast_to(38.6 + 0.2 * (lon - 23.4), temperature.shape)
    np.testing.assert_allclose(state.salinity.at(t), salinity, atol=1e-4)
    # The sample's waves: 0.6 + 0.3 sin(2 pi h / 24), linear in time between hours 1 and 2.
    low, high = (0.6 + 0.3 * np.sin(2 * np.pi * h / 24) for h in (1, 2))
    np.testing.assert_allclose(state.wave_height.at(t), (low + high) / 2, atol=2e-3)
    assert state.wind_speed.at(t).shape == temperature.shape


def test_settings_where_the_currents_carry_none(files, tmp_path):
    plain = samples.write_cmems_currents(
        tmp_path / "plain.nc", samples.saronic_box(), "2024-07-01T00:00", 6
    )
    state = sea_state(
        _forcing({**files, "plain": str(plain)}, "plain", water_temperature=12.0, salinity=30.0)
    )
    np.testing.assert_allclose(state.water_temperature.at(0), 12.0 + KELVIN)
    np.testing.assert_allclose(state.salinity.at(0), 30.0)
