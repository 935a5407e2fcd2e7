"""The product adapters: each source opened by the first adapter that claims it (GRIB by its
content, every other file and Dataset by the CF adapter), and a new adapter's names joining the
search of every file, so that a new product family needs nothing but its adapter."""

import dataclasses

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402
from kelvane_lab.forcing.readers import products  # noqa: E402
from kelvane_lab.forcing.readers.products import cf, grib  # noqa: E402
from kelvane_lab.forcing.readers.products.base import Product  # noqa: E402

from ...forcing_support import BOX, START  # noqa: E402


def _netcdf(tmp_path):
    return samples.write_cmems_currents(tmp_path / "f.nc", BOX, START, 2)


def _dataset(tmp_path):
    with xr.open_dataset(_netcdf(tmp_path)) as ds:
        return ds.load()


def _grib(tmp_path):
    pytest.importorskip("eccodes")
    return samples.write_era5_grib_winds(tmp_path / "f.bin", BOX, START, 2)


@pytest.mark.parametrize(
    ("make", "adapter"),
    [(_netcdf, cf.PRODUCT), (_dataset, cf.PRODUCT), (_grib, grib.PRODUCT)],
    ids=["netcdf", "dataset", "grib-by-content"],
)
def test_each_source_is_opened_by_the_adapter_that_claims_it(tmp_path, make, adapter):
    assert products.product_for(make(tmp_path)) is adapter


def test_a_file_named_as_grib_without_a_grib_message_is_refused_by_the_grib_adapter(tmp_path):
    path = _netcdf(tmp_path).rename(tmp_path / "f.grib2")
    with pytest.raises(ForcingError, match=r"f\.grib2: not a GRIB file"):
        products.product_for(path)


def _mitgcm_like(tmp_path):
    """A CMEMS sample renamed as an MITgcm output names its velocities and axes: no standard
    names, latitude and longitude in plain degrees."""
    path = samples.write_cmems_currents(
        tmp_path / "cmems.nc", BOX, START, 2, samples.uniform(0.3, -0.2)
    )
    with xr.open_dataset(path) as ds:
        ds = ds.load()
    ds = ds.rename({"uo": "UVEL", "vo": "VVEL", "latitude": "YC", "longitude": "XC"})
    for name in ("UVEL", "VVEL", "YC", "XC"):
        ds[name].attrs.pop("standard_name", None)
    for name in ("YC", "XC"):
        ds[name].attrs["units"] = "degrees"
    ds.encoding.pop("unlimited_dims", None)
    ds.to_netcdf(tmp_path / "mitgcm.nc")
    return tmp_path / "mitgcm.nc"


def test_a_new_adapter_s_names_join_the_search(tmp_path, monkeypatch):
    path = _mitgcm_like(tmp_path)
    with pytest.raises(ForcingError, match="no eastward/northward currents variables found"):
        open_forcing(path, "currents")
    mitgcm = Product(
        name="MITgcm",
        velocity_names={"currents": (("UVEL", "VVEL"),)},
        lat_names=("yc",),
        lon_names=("xc",),
    )
    monkeypatch.setattr(products, "PRODUCTS", (*products.PRODUCTS, mitgcm))
    forcing = open_forcing(path, "currents", box=(37.2, 37.8, 23.2, 23.8))
    assert forcing.attrs["source_variables"] == "UVEL, VVEL"
    assert forcing.eastward.dims == ("time", "lat", "lon")
    np.testing.assert_allclose(forcing.eastward.values, 0.3, atol=1e-4)
    np.testing.assert_allclose(forcing.northward.values, -0.2, atol=1e-4)


def test_an_adapter_s_own_opener_is_used_for_the_sources_it_claims(tmp_path, monkeypatch):
    path = _netcdf(tmp_path)
    seen = []

    def claims(source):
        return str(source).endswith(".nc")

    def open_(source, index, kind, variables, find):
        opened = cf.PRODUCT.open(source, index, kind, variables, find)
        seen.append((opened.label, find(opened.ds, opened.label, kind, variables)))
        return dataclasses.replace(opened, label="product-x:" + opened.label)

    own = Product(name="product X", claims=claims, open=open_)
    monkeypatch.setattr(products, "PRODUCTS", (own, *products.PRODUCTS))
    forcing = open_forcing(path, "currents")
    assert seen == [(str(path), ("uo", "vo", None))]
    assert forcing.attrs["source_files"] == f"product-x:{path}"
