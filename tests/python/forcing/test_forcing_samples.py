"""kelvane_lab.forcing.samples: the files are laid out as the products' are, and hold the
analytic field they were given."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import open_forcing, samples  # noqa: E402
from kelvane_lab.forcing.axes import wrap_longitude  # noqa: E402
from kelvane_lab.forcing.readers.scalars import open_scalar  # noqa: E402

from .forcing_support import BOX, START, shear_east  # noqa: E402

# writer, (east, north) names, dims, latitude ascending, longitude in 0..360, stored dtype
LAYOUTS = [
    (
        samples.write_cmems_currents,
        ("uo", "vo"),
        ("time", "depth", "latitude", "longitude"),
        True,
        False,
        np.float32,
    ),
    (
        samples.write_hycom_currents,
        ("water_u", "water_v"),
        ("time", "depth", "lat", "lon"),
        True,
        True,
        np.int16,
    ),
    (
        samples.write_era5_winds,
        ("u10", "v10"),
        ("valid_time", "latitude", "longitude"),
        False,
        True,
        np.int16,
    ),
]


@pytest.mark.parametrize(("writer", "names", "dims", "lat_ascending", "lon_360", "stored"), LAYOUTS)
def test_layout_and_values(tmp_path, shear, writer, names, dims, lat_ascending, lon_360, stored):
    # West of 0 so that the two longitude conventions store different numbers.
    box = (37.0, 38.0, -1.0, -0.5)
    land = (37.0, 37.3, -1.0, -0.8)
    path = writer(tmp_path / "f.nc", box, START, 4, shear, land=land)
    with xr.open_dataset(path) as ds:
        east, north = ds[names[0]], ds[names[1]]
        assert east.dims == dims
        assert east.encoding["dtype"] == stored
        lat = ds[dims[-2]].values
        lon = ds[dims[-1]].values
        assert (np.diff(lat) > 0).all() == lat_ascending
        assert ((lon >= 0).all() and (lon > 180).any()) == lon_360
        assert lat.min() <= box[0]
        assert lat.max() >= box[1]
        assert ds[dims[0]].values[0] == np.datetime64(START, "ns")
        assert (np.diff(ds[dims[0]].values) == np.timedelta64(1, "h")).all()
        surface = east.isel(depth=0) if "depth" in dims else east
        lat_grid, lon_grid = np.meshgrid(lat, wrap_longitude(lon), indexing="ij")
        near = 1e-4  # the axes are stored as float32
        dry = (np.abs(lat_grid - 37.15) <= 0.15 + near) & (np.abs(lon_grid + 0.9) <= 0.1 + near)
        assert dry.any()
        assert not dry.all()
        expected = np.where(dry, np.nan, shear_east(lat_grid))
        tolerance = 1e-6 if stored == np.float32 else 1e-3
        for k in range(4):
            np.testing.assert_allclose(surface.values[k], expected, atol=tolerance)
            np.testing.assert_allclose(
                (north.isel(depth=0) if "depth" in dims else north).values[k],
                np.where(dry, np.nan, -0.02),
                atol=tolerance,
            )
        if "depth" in dims:
            np.testing.assert_allclose(
                east.isel(depth=-1).values,
                surface.values * samples.DEEP_LEVEL_FACTOR,
                atol=tolerance,
            )


def test_command_writes_one_file_of_each_over_the_saronic_gulf(tmp_path, capsys):
    assert samples.main([str(tmp_path / "out")]) == 0
    printed = capsys.readouterr().out
    box = samples.saronic_box()
    start = np.datetime64(samples.SAMPLE_START, "ns")
    end = start + np.timedelta64(samples.SAMPLE_RECORDS - 1, "h")
    files = sorted((tmp_path / "out").iterdir())
    assert [f.name for f in files] == [
        "cmems_currents.nc",
        "cmems_waves.nc",
        "era5_waves.nc",
        "era5_winds.nc",
        "hycom_currents.nc",
        "ww3_waves.nc",
    ]
    for path in files:
        assert str(path) in printed
        assert path.stat().st_size < 8_000_000
        if "waves" in path.name:
            waves = open_scalar(path, "wave_height", box=box, start=start, end=end)
            assert waves.sizes["time"] == samples.SAMPLE_RECORDS
            assert np.isfinite(waves.value.values).all()
            continue
        kind = "winds" if "winds" in path.name else "currents"
        forcing = open_forcing(path, kind, box=box, start=start, end=end)
        assert forcing.sizes["time"] == samples.SAMPLE_RECORDS
        assert np.isfinite(forcing.eastward.values).all()
        if kind == "currents":
            for quantity in ("water_temperature", "salinity"):
                read = open_scalar(path, quantity, box=box, start=start, end=end)
                assert np.isfinite(read.value.values).all()


@pytest.mark.parametrize("argv", [[], ["a", "b"], ["--help"]])
def test_command_usage(argv, capsys):
    assert samples.main(argv) == 2
    assert "usage" in capsys.readouterr().err


@pytest.mark.parametrize(
    ("box", "step", "expected"),
    [
        ((37.0, 38.0, 23.0, 24.0), 0.5, ([37.0, 37.5, 38.0], [23.0, 23.5, 24.0])),
        ((37.1, 37.9, 23.1, 23.4), 0.5, ([37.0, 37.5, 38.0], [23.0, 23.5])),
        ((37.0, 37.5, -0.3, 0.2), 0.25, ([37.0, 37.25, 37.5], [-0.5, -0.25, 0.0, 0.25])),
    ],
)
def test_grid_points_span_the_box(tmp_path, box, step, expected):
    path = samples.write_cmems_currents(tmp_path / "f.nc", box, START, 1, step=step)
    with xr.open_dataset(path) as ds:
        np.testing.assert_allclose(ds.latitude.values, expected[0])
        np.testing.assert_allclose(ds.longitude.values, expected[1])


def test_default_field_is_uniform(tmp_path):
    path = samples.write_era5_winds(tmp_path / "f.nc", BOX, START, 2)
    with xr.open_dataset(path) as ds:
        np.testing.assert_allclose(ds.u10.values, 0.2, atol=1e-6)
        np.testing.assert_allclose(ds.v10.values, -0.1, atol=1e-6)
