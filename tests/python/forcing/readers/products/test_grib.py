"""open_forcing reads GRIB files (ERA5 analyses, GFS forecasts) through cfgrib, recognised by
their content: 10 m winds into the normal form, times the valid times, longitude in -180..180;
without the grib extra, a one-line refusal naming it."""

import sys
from importlib.util import find_spec

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples

from ...forcing_support import START, shear_east

needs_grib = pytest.mark.skipif(
    find_spec("cfgrib") is None or find_spec("eccodes") is None,
    reason="needs the grib extra (cfgrib, eccodes)",
)
T0 = np.datetime64(START, "ns")
HOUR = np.timedelta64(1, "h")
# ERA5's grid is 0..360: a box on both sides of the 180th meridian's far side and of 0 east.
BOX = (36.5, 38.5, 22.0, 25.0)


def _ramp(hours, lat, lon):
    # eastward grows by 1 m/s per hour, northward by 0.1 m/s per degree east.
    return hours + 0 * lat, 0.1 * lon + 0 * hours


@needs_grib
@pytest.mark.parametrize("name", ["era5.grib", "era5.nc"], ids=["grib-suffix", "nc-suffix"])
def test_era5_grib_winds_read_as_the_analytic_field(tmp_path, shear, name):
    path = samples.write_era5_grib_winds(tmp_path / name, BOX, START, 4, shear)
    forcing = open_forcing(path, "winds", box=(37.0, 38.0, 23.0, 24.0), start=START)
    assert forcing.eastward.dims == ("time", "lat", "lon")
    np.testing.assert_array_equal(forcing.time.values, T0 + np.arange(4) * HOUR)
    lat = forcing.lat.values
    assert (np.diff(lat) > 0).all()
    expected = np.broadcast_to(shear_east(lat)[None, :, None], forcing.eastward.shape)
    # Stored as IEEE float32: equal to the field up to float32 rounding.
    np.testing.assert_allclose(forcing.eastward.values, expected, rtol=1e-7, atol=1e-8)
    np.testing.assert_allclose(forcing.northward.values, -0.02, rtol=1e-7)
    assert forcing.attrs["source_variables"] == "u10, v10"
    assert not list(tmp_path.glob("*.idx"))  # no index file left beside the input


@needs_grib
def test_gfs_forecast_steps_are_valid_times_at_10_m(tmp_path):
    run = T0 + 6 * HOUR
    path = samples.write_gfs_grib_winds(tmp_path / "gfs.grib2", BOX, run, (0, 3, 6, 9), _ramp)
    forcing = open_forcing(path, "winds", box=(37.0, 38.0, 23.0, 24.0))
    np.testing.assert_array_equal(forcing.time.values, run + np.array([0, 3, 6, 9]) * HOUR)
    # The 10 m field, not the 100 m one (1.3 times it) of the same file.
    np.testing.assert_allclose(forcing.eastward.values[:, 0, 0], [0.0, 3.0, 6.0, 9.0])
    np.testing.assert_allclose(
        forcing.northward.values[0],
        np.broadcast_to(0.1 * forcing.lon.values, forcing.northward.shape[1:]),
        rtol=1e-6,
    )


@needs_grib
def test_runs_in_one_file_give_each_valid_time_from_the_latest_run(tmp_path):
    early = samples.write_gfs_grib_winds(tmp_path / "a.grib2", BOX, T0, (0, 3, 6, 9), _ramp)
    late = samples.write_gfs_grib_winds(
        tmp_path / "b.grib2",
        BOX,
        T0 + 6 * HOUR,
        (0, 3, 6),
        lambda h, la, lo: _ramp(h + 100, la, lo),
    )
    both = tmp_path / "both.grib2"
    with both.open("wb") as out:
        for part in (early, late):
            out.write(part.read_bytes())
    forcing = open_forcing(both, "winds")
    np.testing.assert_array_equal(forcing.time.values, T0 + np.array([0, 3, 6, 9, 12]) * HOUR)
    # 0 and 3 h from the early run (its hours since T0), 6 to 12 h from the late one.
    np.testing.assert_allclose(forcing.eastward.values[:, 0, 0], [0, 3, 100, 103, 106])


@needs_grib
def test_grib_files_join_with_netcdf_along_time(tmp_path, shear):
    first = samples.write_era5_grib_winds(tmp_path / "a.grib", BOX, START, 3, shear)
    second = samples.write_era5_winds(tmp_path / "b.nc", BOX, T0 + 3 * HOUR, 3, shear)
    forcing = open_forcing([first, second], "winds")
    np.testing.assert_array_equal(forcing.time.values, T0 + np.arange(6) * HOUR)


@needs_grib
def test_a_grib_file_without_10_m_winds_is_refused(tmp_path):
    path = samples.write_gfs_grib_winds(tmp_path / "gfs.grib2", BOX, T0, (0,))
    with pytest.raises(ForcingError, match=r"no eastward/northward currents found among"):
        open_forcing(path, "currents")


def test_a_grib_named_file_without_grib_is_refused(tmp_path):
    path = tmp_path / "winds.grib"
    path.write_text("not a GRIB file\n")
    with pytest.raises(ForcingError, match=r"winds\.grib: not a GRIB file"):
        open_forcing(path, "winds")


def test_without_the_grib_extra_a_grib_file_is_refused_naming_it(tmp_path, monkeypatch):
    path = tmp_path / "winds.bin"
    path.write_bytes(b"GRIB\x00\x00\x40\x02" + bytes(56))  # a GRIB2 indicator section
    monkeypatch.setitem(sys.modules, "cfgrib", None)  # import cfgrib raises ImportError
    with pytest.raises(ForcingError) as caught:
        open_forcing(path, "winds")
    message = str(caught.value)
    assert message.startswith(f"{path}: a GRIB file; reading GRIB needs the grib extra")
    assert "kelvane[grib]" in message
    assert "\n" not in message


@needs_grib
def test_kelvane_run_reads_grib_winds(tmp_path):
    pytest.importorskip("typer")
    from kelvane_lab.maps import bundled_map_path
    from kelvane_lab.scenarios import run

    box = samples.saronic_box()
    wide = (box[0] - 0.5, box[1] + 0.5, box[2] - 0.5, box[3] + 0.5)
    # Values that float32 and the NetCDF file's int16 packing both hold exactly.
    wind = samples.uniform(3.0, -2.5)
    grib = samples.write_era5_grib_winds(tmp_path / "w.grib", wide, START, 4, wind)
    netcdf = samples.write_era5_winds(tmp_path / "w.nc", wide, START, 4, wind)
    results = [
        run(
            bundled_map_path("saronic_gulf"),
            sources=[(64, 84)],
            winds=path,
            start=START,
            duration="2h",
            step="10min",
            seed=3,
        )
        for path in (grib, netcdf)
    ]
    np.testing.assert_array_equal(results[0]["density"].values, results[1]["density"].values)
    assert results[0].attrs["winds_files"] == str(grib)


@needs_grib
def test_the_decoding_child_never_collects_the_garbage_it_inherits(tmp_path, monkeypatch):
    # The caller's garbage may hold objects whose finalizers wait for threads that a forked
    # child does not have (a vector env's workers): collected there, they hang the child.
    import gc

    from kelvane_lab.forcing.readers.products import grib

    decode = grib._decode

    def decode_without_collecting(*args):
        if gc.isenabled():
            return "the decoding child collects the garbage it inherits"
        return decode(*args)

    monkeypatch.setattr(grib, "_decode", decode_without_collecting)
    path = samples.write_era5_grib_winds(tmp_path / "era5.grib", BOX, START, 2)
    assert open_forcing(path, "winds").sizes["time"] == 2
    assert gc.isenabled()
