"""open_forcing converts velocities to m/s by their units attribute and decodes packed int16
values and fill values, whatever the product."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ..forcing_support import BOX, START, shear_east  # noqa: E402

KNOT = 1852 / 3600


@pytest.mark.parametrize(
    ("units", "per_metre_per_second"),
    [
        ("m s-1", 1.0),
        ("m/s", 1.0),
        ("m s**-1", 1.0),
        ("meters/second", 1.0),
        ("cm/s", 100.0),
        ("cm s-1", 100.0),
        ("knots", 1 / KNOT),
        ("kt", 1 / KNOT),
    ],
)
def test_units_converted(tmp_path, loaded, units, per_metre_per_second):
    path = samples.write_cmems_currents(
        tmp_path / "f.nc", BOX, START, 2, samples.uniform(0.5, -0.25)
    )
    ds = loaded(path)
    for name in ("uo", "vo"):
        ds[name] = ds[name] * per_metre_per_second
        ds[name].attrs.update(
            units=units,
            standard_name=f"{'east' if name == 'uo' else 'north'}ward_sea_water_velocity",
        )
    forcing = open_forcing(ds, "currents")
    np.testing.assert_allclose(forcing.eastward.values, 0.5, rtol=1e-6)
    np.testing.assert_allclose(forcing.northward.values, -0.25, rtol=1e-6)


@pytest.mark.parametrize(
    ("writer", "kind", "tolerance"),
    [
        (samples.write_hycom_currents, "currents", 0.0005 + 1e-9),
        (samples.write_era5_winds, "winds", 1e-5),
    ],
)
def test_packed_values_and_fill(tmp_path, shear, writer, kind, tolerance):
    land = (37.0, 37.4, 23.0, 23.4)
    path = writer(tmp_path / "f.nc", BOX, START, 3, shear, land=land)
    forcing = open_forcing(path, kind)
    lat, lon = np.meshgrid(forcing.lat.values, forcing.lon.values, indexing="ij")
    near = 1e-4
    dry = (lat >= land[0] - near) & (lat <= land[1] + near)
    dry &= (lon >= land[2] - near) & (lon <= land[3] + near)
    assert dry.any()
    assert not dry.all()
    for k in range(3):
        assert np.isnan(forcing.eastward.values[k][dry]).all()
        assert np.isnan(forcing.northward.values[k][dry]).all()
        np.testing.assert_allclose(
            forcing.eastward.values[k][~dry], shear_east(lat[~dry]), atol=tolerance
        )
        np.testing.assert_allclose(forcing.northward.values[k][~dry], -0.02, atol=tolerance)


@pytest.mark.parametrize("units", ["furlongs/fortnight", "K", "m", ""])
def test_unknown_units_refused(tmp_path, loaded, units):
    ds = loaded(samples.write_cmems_currents(tmp_path / "f.nc", BOX, START, 2))
    ds["vo"].attrs["units"] = units
    with pytest.raises(ForcingError, match=r"vo has (no units|unknown velocity units)"):
        open_forcing(ds, "currents")
