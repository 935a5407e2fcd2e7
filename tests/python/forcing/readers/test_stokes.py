"""The surface Stokes drift of wave files: the Copernicus Marine, WAVEWATCH III and ERA5 layouts
are recognised and read as velocities (east and north in m/s), files without it are told apart,
and values that cannot be right are refused as other velocities' are."""

import netCDF4
import numpy as np
import pytest
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers import open_forcing
from kelvane_lab.forcing.readers.stokes import STOKES, carries_stokes

from ..forcing_support import BOX, START

STOKES_EAST, STOKES_NORTH = 0.125, -0.0625
SEA = samples.linear_scalar(1.2)

# writer, the variables read, how close the packing brings the values back
LAYOUTS = [
    pytest.param(samples.write_cmems_waves, "VSDX, VSDY", 0.0, id="cmems"),
    pytest.param(samples.write_ww3_waves, "uuss, vuss", 5e-5, id="ww3"),
    pytest.param(samples.write_era5_waves, "ust, vst", 1e-5, id="era5"),
]


def waves(writer, path, stokes=True, records=4):
    field = samples.uniform(STOKES_EAST, STOKES_NORTH) if stokes else None
    return writer(path, BOX, START, records, SEA, step=0.25, stokes=field)


@pytest.mark.parametrize(("writer", "variables", "tolerance"), LAYOUTS)
def test_each_layout_is_read_as_east_and_north_velocities(tmp_path, writer, variables, tolerance):
    path = waves(writer, tmp_path / "w.nc")
    assert carries_stokes(path)
    ds = open_forcing(path, STOKES, box=(37.2, 37.8, 23.2, 23.8))
    assert ds.attrs["kind"] == STOKES
    assert ds.attrs["source_variables"] == variables
    assert ds.attrs["source_frames"] == "east/north"
    assert ds["eastward"].attrs["standard_name"] == (
        "sea_surface_wave_stokes_drift_eastward_velocity"
    )
    np.testing.assert_allclose(ds["eastward"].values, STOKES_EAST, rtol=0, atol=tolerance)
    np.testing.assert_allclose(ds["northward"].values, STOKES_NORTH, rtol=0, atol=tolerance)


@pytest.mark.parametrize(("writer", "variables", "tolerance"), LAYOUTS)
def test_wave_files_without_it_carry_none(tmp_path, writer, variables, tolerance):
    path = waves(writer, tmp_path / "w.nc", stokes=False)
    assert not carries_stokes(path)
    with pytest.raises(ForcingError, match="no eastward/northward stokes variables"):
        open_forcing(path, STOKES)


def test_files_that_differ_in_carrying_it_are_refused(tmp_path):
    first = waves(samples.write_cmems_waves, tmp_path / "a.nc")
    second = waves(samples.write_cmems_waves, tmp_path / "b.nc", stokes=False)
    with pytest.raises(ForcingError, match=r"b\.nc: holds no Stokes drift, which .*a\.nc holds"):
        carries_stokes([first, second])


def test_one_component_without_the_other_is_refused(tmp_path):
    path = waves(samples.write_cmems_waves, tmp_path / "w.nc")
    with netCDF4.Dataset(path, "a") as nc:
        nc.renameVariable("VSDY", "other")
        del nc["other"].standard_name
    with pytest.raises(ForcingError, match=r"w\.nc: VSDX .* has no partner"):
        carries_stokes(path)


def test_a_grib_file_carries_none(tmp_path):
    pytest.importorskip("cfgrib")
    path = samples.write_era5_grib_winds(tmp_path / "w.grib", BOX, START, 2)
    assert not carries_stokes(path)


@pytest.mark.parametrize(
    ("value", "message"),
    [
        (1e30, r"VSDX has \d+ values faster than the 5 m/s no Stokes drift reaches"),
        (np.inf, r"VSDX has \d+ infinite values"),
        (-7.5, r"VSDX has \d+ values faster than the 5 m/s no Stokes drift reaches"),
    ],
)
def test_values_that_cannot_be_right_are_refused(tmp_path, value, message):
    path = waves(samples.write_cmems_waves, tmp_path / "w.nc")
    with netCDF4.Dataset(path, "a") as nc:
        nc["VSDX"][1, 2, 3] = value
    with pytest.raises(ForcingError, match=message) as refused:
        open_forcing(path, STOKES)
    assert str(refused.value).startswith(str(path))
    assert "\n" not in str(refused.value)


def test_fill_values_are_missing_not_velocities(tmp_path):
    path = waves(samples.write_cmems_waves, tmp_path / "w.nc", records=2)
    with netCDF4.Dataset(path, "a") as nc:
        nc["VSDX"][0, 0, 0] = np.nan
    ds = open_forcing(path, STOKES)
    assert np.isnan(ds["eastward"].values).sum() == 1
