"""Wave height, sea-water temperature and salinity read from each product's layout."""

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import samples
from kelvane_lab.forcing.readers import ForcingError
from kelvane_lab.forcing.readers.scalars import carried, open_scalar
from kelvane_lab.forcing.seawater import KELVIN

from ..forcing_support import BOX, START

# Linear in time and space: what is read back at any point is known exactly.
WAVES = samples.linear_scalar(1.2, per_hour=0.1, per_degree_lat=0.5, per_degree_lon=-0.2)
TEMPERATURE = samples.linear_scalar(18.0 + 0.8 * 37.5, per_hour=0.05, per_degree_lat=-0.8)
SALINITY = samples.linear_scalar(36.0 - 0.3 * 23.5, per_degree_lon=0.3)


def _expected(field, ds):
    hours = (ds.time.values - np.datetime64(START, "ns")) / np.timedelta64(1, "h")
    return field(hours[:, None, None], ds.lat.values[None, :, None], ds.lon.values[None, None, :])


def _waves(writer):
    return lambda path: writer(path, BOX, START, 6, WAVES)


def _currents(writer):
    return lambda path: writer(
        path, BOX, START, 6, step=0.1, temperature=TEMPERATURE, salinity=SALINITY
    )


@pytest.mark.parametrize(
    ("write", "quantity", "field", "offset", "variable", "tolerance"),
    [
        (_waves(samples.write_cmems_waves), "wave_height", WAVES, 0.0, "VHM0", 1e-6),
        (_waves(samples.write_era5_waves), "wave_height", WAVES, 0.0, "swh", 1e-4),
        (_waves(samples.write_ww3_waves), "wave_height", WAVES, 0.0, "hs", 1e-3),
        (_currents(samples.write_cmems_currents), "water_temperature", TEMPERATURE, KELVIN,
         "thetao", 1e-5),
        (_currents(samples.write_cmems_currents), "salinity", SALINITY, 0.0, "so", 1e-5),
        (_currents(samples.write_hycom_currents), "water_temperature", TEMPERATURE, KELVIN,
         "water_temp", 5e-4),
        (_currents(samples.write_hycom_currents), "salinity", SALINITY, 0.0, "salinity", 5e-4),
    ],
    ids=["cmems-vhm0", "era5-swh", "ww3-hs", "cmems-thetao", "cmems-so", "hycom-temp",
         "hycom-salinity"],
)  # fmt: skip
def test_each_layout_reads_back_the_field_written(
    tmp_path, write, quantity, field, offset, variable, tolerance
):
    path = write(tmp_path / "f.nc")
    ds = open_scalar(path, quantity, box=(37.2, 37.8, 23.2, 23.8), start=f"{START[:-5]}01:00",
                     end=f"{START[:-5]}04:00")  # fmt: skip
    assert ds.attrs["source_variables"] == variable
    assert ds.sizes["time"] == 4
    # The top level is read: deeper ones hold the field times DEEP_LEVEL_FACTOR.
    np.testing.assert_allclose(ds.value.values, _expected(field, ds) + offset, atol=tolerance)
    assert ds.value.attrs["units"] == {"wave_height": "m", "water_temperature": "K"}.get(
        quantity, "PSU"
    )


@pytest.mark.parametrize(
    ("units", "stored", "expected_k"),
    [
        ("degrees_C", 20.0, 293.15),
        ("degC", 20.0, 293.15),
        ("Celsius", 20.0, 293.15),
        ("K", 293.15, 293.15),
        ("kelvin", 280.0, 280.0),
    ],
)
def test_temperature_in_celsius_or_kelvin_by_its_units(tmp_path, loaded, units, stored, expected_k):
    path = samples.write_cmems_currents(
        tmp_path / "c.nc", BOX, START, 2, step=0.25, temperature=samples.linear_scalar(20.0)
    )
    ds = loaded(path)
    ds["thetao"] = ds.thetao * 0 + stored
    ds["thetao"].attrs.update(standard_name="sea_water_potential_temperature", units=units)
    read = open_scalar(ds, "water_temperature")
    np.testing.assert_allclose(read.value.values, expected_k)


def test_salinity_as_a_mass_fraction_is_psu(tmp_path, loaded):
    path = samples.write_cmems_currents(
        tmp_path / "c.nc", BOX, START, 2, step=0.25, salinity=samples.linear_scalar(35.0)
    )
    ds = loaded(path)
    ds["so"] = ds.so / 1000
    ds["so"].attrs.update(standard_name="sea_water_salinity", units="kg kg-1")
    np.testing.assert_allclose(open_scalar(ds, "salinity").value.values, 35.0, atol=1e-9)


def _hostile(tmp_path, loaded, change):
    path = samples.write_cmems_waves(tmp_path / "w.nc", BOX, START, 4, WAVES, step=0.25)
    ds = loaded(path)
    change(ds)
    out = tmp_path / "hostile.nc"
    ds.to_netcdf(out)
    return out


def _set(name, value, where=(slice(None),)):
    def change(ds):
        values = ds[name].values.copy()
        values[where] = value
        ds[name].values = values

    return change


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (_set("VHM0", np.nan), "significant wave height is all NaN"),
        (_set("VHM0", 1e30, (1, 2, 3)), "values outside the 0 to 30 m"),
        (_set("VHM0", -0.5, (0, 0, 0)), "such as -0.5 m"),
        (_set("VHM0", np.inf, (2, 1, 1)), "infinite values"),
        (_set("VHM0", np.nan, (2,)), "record 2 (2024-07-01T02:00:00.000000000) of the"),
    ],
    ids=["nan-only", "1e30", "negative", "infinite", "empty-record"],
)
def test_hostile_wave_files_are_refused_in_one_line_naming_the_file(
    tmp_path, loaded, change, message
):
    path = _hostile(tmp_path, loaded, change)
    with pytest.raises(ForcingError) as caught:
        open_scalar(path, "wave_height")
    text = str(caught.value)
    assert text.startswith(str(path)) or text.startswith(f"{path}; ")
    assert message in text
    assert "\n" not in text


def test_a_wave_file_without_a_time_is_refused(tmp_path, loaded):
    path = samples.write_cmems_waves(tmp_path / "w.nc", BOX, START, 2, WAVES, step=0.25)
    ds = loaded(path).isel(time=0).drop_vars("time").expand_dims("record")
    out = tmp_path / "timeless.nc"
    ds.to_netcdf(out)
    with pytest.raises(ForcingError, match=rf"^{out}: VHM0 has no time axis"):
        open_scalar(out, "wave_height")


def test_a_missing_time_is_refused(tmp_path, loaded):
    import netCDF4

    path = samples.write_cmems_waves(tmp_path / "w.nc", BOX, START, 3, WAVES, step=0.25)
    with netCDF4.Dataset(path, "a") as nc:
        nc["time"].set_auto_mask(False)
        nc["time"][1] = 9.969209968386869e36
        nc["time"].setncattr("missing_value", 9.969209968386869e36)
    with pytest.raises(ForcingError, match=rf"^{path}: time time has 1 records without a time"):
        open_scalar(path, "wave_height")


@pytest.mark.parametrize(
    ("quantity", "value", "units"),
    [("water_temperature", 1e4, "degrees_C"), ("water_temperature", 20.0, "furlongs"),
     ("salinity", 400.0, "1e-3")],
)  # fmt: skip
def test_impossible_temperatures_and_salinities_are_refused(
    tmp_path, loaded, quantity, value, units
):
    path = samples.write_cmems_currents(
        tmp_path / "c.nc", BOX, START, 2, step=0.25, temperature=TEMPERATURE, salinity=SALINITY
    )
    ds = loaded(path)
    name = "thetao" if quantity == "water_temperature" else "so"
    values = ds[name].values.copy()
    values[1, 0, 2, 2] = value
    ds[name].values = values
    ds[name].attrs["units"] = units
    out = tmp_path / "bad.nc"
    ds.to_netcdf(out)
    with pytest.raises(ForcingError, match=rf"^{out}: {name} has "):
        open_scalar(out, quantity)


def test_carried_says_whether_every_currents_file_holds_the_quantity(tmp_path):
    with_ts = samples.write_cmems_currents(
        tmp_path / "a.nc", BOX, START, 2, step=0.25, temperature=TEMPERATURE
    )
    without = samples.write_cmems_currents(tmp_path / "b.nc", BOX, "2024-07-01T02:00", 2, step=0.25)
    assert carried([with_ts], "water_temperature")
    assert not carried([with_ts], "salinity")
    assert not carried([without], "water_temperature")
    with pytest.raises(ForcingError, match=rf"^{without}: holds no sea-water temperature"):
        carried([with_ts, without], "water_temperature")


def test_files_are_joined_along_time(tmp_path):
    first = samples.write_cmems_waves(tmp_path / "a.nc", BOX, START, 3, WAVES, step=0.25)
    later = samples.linear_scalar(1.2 + 0.3, per_hour=0.1, per_degree_lat=0.5, per_degree_lon=-0.2)
    second = samples.write_cmems_waves(
        tmp_path / "b.nc", BOX, "2024-07-01T03:00", 3, later, step=0.25
    )
    ds = open_scalar([second, first], "wave_height", box=(37.2, 37.8, 23.2, 23.8))
    assert ds.sizes["time"] == 6
    np.testing.assert_allclose(ds.value.values, _expected(WAVES, ds), atol=1e-5)


def test_a_grib_file_is_refused_for_waves(tmp_path):
    pytest.importorskip("cfgrib")
    path = samples.write_era5_grib_winds(tmp_path / "w.grib", BOX, START, 2)
    with pytest.raises(ForcingError, match=rf"^{path}: a GRIB file; the significant wave height"):
        open_scalar(path, "wave_height")
