"""Ensemble forecasts: the reader keeps the members of a file's member dimension, found by its
name or its coordinate's CF standard name, as a leading ``member`` dim of the normal form, each
member holding its own field; files whose members disagree are refused."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ..forcing_support import BOX, START  # noqa: E402

# Forecast member m: (0.25 * (m + 1), -0.5 * m) m/s everywhere, exact in float32.
MEMBERS = [samples.uniform(0.25 * (m + 1), -0.5 * m) for m in range(3)]


def expected_east(member):
    return 0.25 * (member + 1)


@pytest.fixture
def ensemble_currents(tmp_path):
    return samples.write_cmems_currents(tmp_path / "ens.nc", BOX, START, 4, MEMBERS)


def test_an_era5_ensemble_file_keeps_its_members_along_a_leading_member_dim(tmp_path):
    path = samples.write_era5_winds(tmp_path / "w.nc", BOX, START, 3, MEMBERS)
    with xr.open_dataset(path) as written:
        assert written["u10"].dims == ("number", "valid_time", "latitude", "longitude")
    ds = open_forcing(path, "winds", box=BOX)
    assert ds["eastward"].dims == ("member", "time", "lat", "lon")
    assert ds["member"].values.tolist() == [0, 1, 2]
    assert ds["member"].attrs["standard_name"] == "realization"
    assert ds.attrs["forecast_members"] == 3
    assert ds.attrs["member_dimension"] == "number"
    # Packed in int16 with the file's own scale: within half a step of it.
    for member in range(3):
        np.testing.assert_allclose(ds["eastward"][member], expected_east(member), atol=2e-4)
        np.testing.assert_allclose(ds["northward"][member], -0.5 * member, atol=2e-4)


@pytest.mark.parametrize(
    ("name", "standard_name", "position"),
    [
        ("member", None, 0),
        ("realization", None, 0),
        ("number", None, 1),
        ("ensemble", None, 0),
        ("ens", None, 2),
        ("perturbation", "realization", 0),
    ],
)
def test_the_member_dimension_is_found_by_name_or_standard_name_wherever_it_lies(
    ensemble_currents, loaded, name, standard_name, position
):
    ds = loaded(ensemble_currents).rename({"realization": name})
    if standard_name is None:
        del ds[name].attrs["standard_name"]
    order = ["time", "depth", "latitude", "longitude"]
    order.insert(position, name)
    ds = ds.transpose(*order)
    read = open_forcing(ds, "currents", box=BOX, start=START, end="2024-07-01T02:00")
    assert read["eastward"].dims == ("member", "time", "lat", "lon")
    assert read["time"].size == 3
    for member in range(3):
        np.testing.assert_array_equal(read["eastward"][member], expected_east(member))
        np.testing.assert_array_equal(read["northward"][member], -0.5 * member)


def test_an_unknown_dimension_without_the_standard_name_is_still_refused(ensemble_currents, loaded):
    ds = loaded(ensemble_currents).rename({"realization": "perturbation"})
    del ds["perturbation"].attrs["standard_name"]
    with pytest.raises(ForcingError, match="a dimension perturbation of size 3 that is neither"):
        open_forcing(ds, "currents")


def test_files_without_members_and_single_member_files_keep_the_plain_normal_form(tmp_path):
    plain = samples.write_cmems_currents(tmp_path / "plain.nc", BOX, START, 2)
    single = samples.write_era5_winds(tmp_path / "one.nc", BOX, START, 2, MEMBERS[:1])
    assert open_forcing(plain, "currents")["eastward"].dims == ("time", "lat", "lon")
    one = open_forcing(single, "winds")
    assert one["eastward"].dims == ("time", "lat", "lon")
    assert "member" not in one.coords


def test_forecast_runs_with_the_same_members_are_joined_along_time(tmp_path):
    older = samples.write_cmems_currents(tmp_path / "a.nc", BOX, START, 4, MEMBERS)
    # The newer run, from 02:00, has every member's current doubled.
    doubled = [samples.uniform(0.5 * (m + 1), -1.0 * m) for m in range(3)]
    newer = samples.write_cmems_currents(tmp_path / "b.nc", BOX, "2024-07-01T02:00", 4, doubled)
    ds = open_forcing([older, newer], "currents", box=BOX)
    assert ds["time"].size == 6
    for member in range(3):
        east = ds["eastward"][member].values
        np.testing.assert_array_equal(east[:2], expected_east(member))
        np.testing.assert_array_equal(east[2:], 2 * expected_east(member))


@pytest.mark.parametrize(
    ("second", "message"),
    [
        ("two", r"b\.nc: its forecast members \(realization 0, 1\) differ from .*a\.nc's"),
        ("none", r"b\.nc: has no forecast members but .*a\.nc has 3 along realization"),
    ],
)
def test_files_whose_members_disagree_are_refused(tmp_path, second, message):
    first = samples.write_cmems_currents(tmp_path / "a.nc", BOX, START, 2, MEMBERS)
    values = MEMBERS[:2] if second == "two" else None
    other = samples.write_cmems_currents(tmp_path / "b.nc", BOX, "2024-07-01T01:00", 2, values)
    with pytest.raises(ForcingError, match=message):
        open_forcing([first, other], "currents")
