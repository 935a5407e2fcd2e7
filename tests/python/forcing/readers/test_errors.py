"""open_forcing refuses bad input with a ForcingError whose one-line message names the file
and the fault."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import ForcingError, open_forcing, samples  # noqa: E402

from ..forcing_support import BOX, START  # noqa: E402


def _text_file(tmp_path):
    path = tmp_path / "bad.nc"
    path.write_text("time,u,v\n0,1,2\n")
    return path, {}


def _missing(tmp_path):
    return tmp_path / "bad.nc", {}


def _sample(tmp_path, **options):
    return samples.write_cmems_currents(tmp_path / "bad.nc", BOX, START, 6, **options)


def _no_velocities(tmp_path):
    ds = xr.Dataset(
        {"thetao": (("time", "lat", "lon"), np.zeros((1, 2, 2)), {"units": "degC"})},
        coords={"time": [np.datetime64(START, "ns")], "lat": [37.0, 38.0], "lon": [23.0, 24.0]},
    )
    ds.to_netcdf(tmp_path / "bad.nc")
    return tmp_path / "bad.nc", {}


def _altered(change):
    def make(tmp_path):
        path = _sample(tmp_path)
        with xr.open_dataset(path) as ds:
            ds = ds.load()
        ds.encoding.pop("unlimited_dims", None)
        change(ds)
        path.unlink()
        ds.to_netcdf(path)
        return path, {}

    return make


def _set_units(ds):
    ds["uo"].attrs["units"] = "furlongs/fortnight"


def _grid_relative(ds):
    ds["uo"].attrs["standard_name"] = "sea_water_x_velocity"
    ds["vo"].attrs["standard_name"] = "sea_water_y_velocity"


CASES = [
    ("not-netcdf", _text_file, r"not a readable NetCDF file"),
    ("missing", _missing, r"no such file"),
    ("no-velocities", _no_velocities, r"no eastward/northward currents variables .*thetao"),
    (
        "south",
        lambda p: (_sample(p), {"box": (36.5, 37.5, 23.2, 23.8)}),
        r"box's south edge 36\.5 .* 0\.5 degrees short",
    ),
    (
        "north",
        lambda p: (_sample(p), {"box": (37.2, 38.25, 23.2, 23.8)}),
        r"box's north edge 38\.25 .* 0\.25 degrees short",
    ),
    (
        "west",
        lambda p: (_sample(p), {"box": (37.2, 37.8, 22.0, 23.8)}),
        r"box's west edge 22 .* 1 degrees short",
    ),
    (
        "east",
        lambda p: (_sample(p), {"box": (37.2, 37.8, 23.2, 24.125)}),
        r"box's east edge 24\.125 .* 0\.125 degrees short",
    ),
    (
        "before",
        lambda p: (_sample(p), {"start": "2024-06-30T21:00"}),
        r"records start at 2024-07-01T00:00.*, 3 h after the window's start",
    ),
    (
        "after",
        lambda p: (_sample(p), {"end": "2024-07-01T07:30"}),
        r"records end at 2024-07-01T05:00.*, 2\.5 h before the window's end",
    ),
    ("units", _altered(_set_units), r"uo has unknown velocity units 'furlongs/fortnight'"),
    (
        "all-nan",
        lambda p: (_sample(p, land=(36.0, 37.6, 22.0, 25.0)), {"box": (37.1, 37.3, 23.1, 23.3)}),
        r"currents are all NaN",
    ),
    ("no-angle", _altered(_grid_relative), r"grid-relative .* no 'angle' variable"),
]


@pytest.mark.parametrize(("make", "match"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_refused_with_file_and_fault(tmp_path, make, match):
    path, options = make(tmp_path)
    with pytest.raises(ForcingError, match=match) as caught:
        open_forcing(path, "currents", **options)
    message = str(caught.value)
    assert message.startswith(str(path))
    assert "\n" not in message


def test_duplicate_times_within_a_file_refused(tmp_path, loaded):
    ds = loaded(_sample(tmp_path))
    ds = ds.isel(time=[0, 1, 1, 2])
    with pytest.raises(ForcingError, match=r"times do not increase strictly"):
        open_forcing(ds, "currents")


@pytest.mark.parametrize(
    ("options", "match"),
    [
        ({"kind": "tides"}, r"kind must be one of"),
        ({"margin": -1}, r"margin must be"),
        ({"box": (38.0, 37.0, 23.0, 24.0)}, r"south < north"),
        ({"box": (37.0, 38.0, 10.0, 370.0)}, r"spans no longitude or the whole globe"),
        ({"box": (37.0, 38.0, 23.0, 23.0)}, r"spans no longitude or the whole globe"),
        ({"start": "2024-07-01T05:00", "end": "2024-07-01T01:00"}, r"ends .* before it starts"),
        ({"start": "soon"}, r"start 'soon' is not a date"),
        ({"variables": ("east", "north")}, r"no variable east, north; variables: uo, vo"),
    ],
)
def test_bad_arguments_refused(tmp_path, options, match):
    path = _sample(tmp_path)
    arguments = {"kind": "currents", **options}
    with pytest.raises(ForcingError, match=match):
        open_forcing(path, arguments.pop("kind"), **arguments)
