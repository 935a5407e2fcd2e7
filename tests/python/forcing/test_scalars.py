"""The sea state on the map's cells: wave height, water temperature and salinity, wind speed."""

import pickle
import threading

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import samples
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers import open_forcing
from kelvane_lab.forcing.readers.scalars import open_scalar
from kelvane_lab.forcing.scalars import ScalarsOnMap
from kelvane_lab.forcing.seawater import KELVIN, water_density
from kelvane_lab.maps.georef import Georef

from .forcing_support import BOX, START

HOUR = 3_600_000_000_000
T0 = int(np.datetime64(START, "ns").astype(np.int64))
GEOREF = Georef(north=37.8, west=23.2, lat_step=0.1, lon_step=0.1, rows=6, cols=6)
WAVES = samples.linear_scalar(1.0, per_hour=0.2)


def _on_map(tmp_path, **extra):
    waves = samples.write_cmems_waves(tmp_path / "w.nc", BOX, START, 4, WAVES, step=0.25)
    return ScalarsOnMap(
        GEOREF,
        temperature_c=15.0,
        salinity_psu=35.0,
        waves=open_scalar(waves, "wave_height"),
        **extra,
    )


@pytest.mark.parametrize(("hours", "expected"), [(0.0, 1.0), (1.0, 1.2), (1.25, 1.25), (2.5, 1.5)])
def test_wave_height_is_linear_in_time_between_records(tmp_path, hours, expected):
    field = _on_map(tmp_path).wave_height
    assert field is not None
    at = field.at(T0 + round(hours * HOUR))
    assert at.shape == (GEOREF.rows, GEOREF.cols)
    np.testing.assert_allclose(at, expected, atol=1e-6)


def test_a_time_outside_the_records_is_refused(tmp_path):
    field = _on_map(tmp_path).wave_height
    with pytest.raises(ForcingError, match=r"w\.nc: the records end at .*, 7 h before the window"):
        field.at(T0 + 10 * HOUR)


def test_temperature_and_salinity_default_to_the_settings_and_give_the_density(tmp_path):
    on_map = _on_map(tmp_path)
    np.testing.assert_allclose(on_map.water_temperature.at(T0), 15.0 + KELVIN)
    np.testing.assert_allclose(on_map.salinity.at(T0), 35.0)
    np.testing.assert_allclose(on_map.water_density(T0), water_density(15.0 + KELVIN, 35.0))


def test_temperature_from_the_currents_in_kelvin(tmp_path):
    currents = samples.write_cmems_currents(
        tmp_path / "c.nc", BOX, START, 3, step=0.25, temperature=samples.linear_scalar(20.0,
        per_hour=1.0), salinity=samples.linear_scalar(38.0)
    )  # fmt: skip
    on_map = ScalarsOnMap(
        GEOREF,
        temperature_c=15.0,
        salinity_psu=35.0,
        water_temperature=open_scalar(currents, "water_temperature"),
        salinity=open_scalar(currents, "salinity"),
    )
    np.testing.assert_allclose(on_map.water_temperature.at(T0 + HOUR // 2), 20.5 + KELVIN)
    np.testing.assert_allclose(on_map.salinity.at(T0), 38.0, atol=1e-5)


def _breeze(hours, lat, lon):
    angle = 2 * np.pi * hours / 24.0 + 0 * lat + 0 * lon
    return 3.0 * np.cos(angle) + 1.0, -5.0 + 3.0 * np.sin(angle)


@pytest.mark.parametrize("hours", [0, 1, 2])
def test_wind_speed_is_the_magnitude_of_the_wind(tmp_path, hours):
    path = samples.write_era5_winds(tmp_path / "u.nc", BOX, START, 3, _breeze)
    on_map = _on_map(tmp_path, winds=open_forcing(path, "winds"))
    east, north = _breeze(np.float64(hours), 0.0, 0.0)
    speed = on_map.wind_speed.at(T0 + hours * HOUR)
    # ERA5's int16 packing rounds each component by up to half its step (< 1e-4 m/s).
    np.testing.assert_allclose(speed, np.hypot(east, north), atol=2e-4)


def test_shared_between_threads_and_picklable(tmp_path):
    on_map = _on_map(tmp_path)
    results = [None] * 8

    def work(i):
        results[i] = on_map.wave_height.at(T0 + (i % 3) * HOUR)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, result in enumerate(results):
        np.testing.assert_allclose(result, 1.0 + 0.2 * (i % 3), atol=1e-6)
    copy = pickle.loads(pickle.dumps(on_map))
    np.testing.assert_array_equal(copy.wave_height.at(T0 + HOUR), on_map.wave_height.at(T0 + HOUR))
