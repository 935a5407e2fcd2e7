"""Every NetCDF file kelvane writes names its latitude, longitude and time without ambiguity for
CF readers (cf_xarray resolves each to a single variable: the grid's, or the trajectories'),
states CF-1.11 and ACDD-1.3, and says of every time in units "... since ..." how it counts leap
seconds (CF 1.11's ``units_metadata``)."""

import cf_xarray  # noqa: F401  (the ds.cf accessor)
import pytest
import xarray as xr
from kelvane_lab.scenarios import ensemble, run, write_ensemble_outputs, write_run_outputs

from .strait_support import settings, write_strait

# What each file resolves to: (run, file, latitude, longitude, time); None where it has no CF
# time (a run without forcing counts model time in seconds, not a CF time coordinate).
FILES = [
    ("plain_run", "run.nc", "lat", "lon", None),
    ("forced_run", "run.nc", "lat", "lon", "time"),
    ("forced_run", "trajectories.nc", "lat", "lon", "time"),
    ("plain_ensemble", "ensemble.nc", "lat", "lon", None),
    ("forced_ensemble", "ensemble.nc", "lat", "lon", "time"),
]


@pytest.fixture(scope="module")
def outputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("roles")
    path, currents = write_strait(folder)
    plain = {"sources": [(4, 2)], "steps": 20}
    forced = settings(currents, duration="2h")
    folders = {}
    for name, make, write, kwargs in (
        ("plain_run", run, write_run_outputs, plain),
        ("forced_run", run, write_run_outputs, forced),
        ("plain_ensemble", ensemble, write_ensemble_outputs, {**plain, "members": 2}),
        ("forced_ensemble", ensemble, write_ensemble_outputs, {**forced, "members": 2}),
    ):
        if make is ensemble:
            kwargs = {**kwargs, "workers": 1}
        write(make(path, **kwargs), folder / name)
        folders[name] = folder / name
    return folders


@pytest.mark.parametrize(("kind", "file", "lat", "lon", "time"), FILES)
def test_latitude_longitude_and_time_resolve_to_one_variable(outputs, kind, file, lat, lon, time):
    with xr.open_dataset(outputs[kind] / file) as ds:
        assert ds.cf["latitude"].name == lat
        assert ds.cf["longitude"].name == lon
        if time is None:
            # No CF time: a run without forcing's ``time`` counts model seconds.
            assert "time" not in ds.cf.coordinates
            assert "time" not in ds.cf.standard_names
        else:
            assert ds.cf["time"].name == time


@pytest.mark.parametrize(("kind", "file"), [(kind, file) for kind, file, *_ in FILES])
def test_conventions_and_time_units_metadata(outputs, kind, file):
    with xr.open_dataset(outputs[kind] / file, decode_times=False) as ds:
        assert ds.attrs["Conventions"] == "CF-1.11, ACDD-1.3"
        times = [
            name for name, var in ds.variables.items() if " since " in var.attrs.get("units", "")
        ]
        if kind.startswith("forced"):
            assert times
        for name in times:
            assert ds[name].attrs.get("units_metadata") == "leap_seconds: none", name
    # The times still decode.
    with xr.open_dataset(outputs[kind] / file) as ds:
        for name in times:
            assert ds[name].dtype.kind == "M", name
