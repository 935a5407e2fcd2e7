"""The Ray backend: a local Ray of 2 CPUs gives the local backend's arrays bit for bit."""

import pytest
import xarray as xr
from kelvane_lab.scenarios import ScenarioError, ensemble
from kelvane_lab.scenarios.outputs.cf import PROVENANCE

from ..scenario_support import SMALL_SCENARIO, SMALL_SOURCES

# Installed by scripts/test.sh (the ray extra); absent only from the sanitizer's venv.
ray = pytest.importorskip("ray")

# One local Ray at a time in a parallel run (the tests' own group, on one worker): each of
# these starts one of 2 CPUs.
pytestmark = pytest.mark.xdist_group("ray")


@pytest.fixture(autouse=True)
def own_local_ray(monkeypatch):
    """A Ray started without an address is a new local one, never a cluster that something
    else on this machine started (`ray start`) and that ray.init would otherwise join."""
    monkeypatch.setenv("RAY_ADDRESS", "local")


OPTIONS = {
    "members": 6,
    "seed": 21,
    "steps": 30,
    "sources": SMALL_SOURCES,
    "kw_range": (0.2, 0.8),
    "jitter": 1,
    **SMALL_SCENARIO,
}


def test_local_ray_with_two_cpus_gives_the_local_arrays(small_map):
    local = ensemble(small_map, backend="local", workers=2, **OPTIONS)
    # Chunks of 4 and 2 members: the chunks finish in either order.
    on_ray = ensemble(small_map, backend="ray", workers=2, chunk_size=4, **OPTIONS)
    xr.testing.assert_equal(local, on_ray)
    assert not ray.is_initialized()


def test_unreachable_address_is_refused_before_joining(small_map, closed_port):
    with pytest.raises(ScenarioError, match=r"cannot reach the Ray cluster at 127\.0\.0\.1:"):
        ensemble(small_map, backend="ray", address=f"127.0.0.1:{closed_port}", **OPTIONS)
    assert not ray.is_initialized()


def test_an_ensemble_on_forcing_on_ray_gives_the_local_arrays(tmp_path):
    from kelvane_lab.forcing import samples
    from kelvane_lab.maps import bundled_map_path

    box = samples.saronic_box()
    start = "2026-03-01T00:00"
    currents = samples.write_cmems_currents(tmp_path / "c.nc", box, start, 4)
    winds = samples.write_era5_winds(tmp_path / "w.nc", box, start, 4, samples.uniform(6.0, 2.0))
    options = {
        "members": 5,
        "seed": 3,
        "sources": [(72, 140)],
        "currents": currents,
        "winds": winds,
        "start": start,
        "duration": "2h",
        "step": "20min",
        "diffusivity": 1.0,
        "release_rate": 30.0,
        "jitter": 1,
    }
    path = bundled_map_path("saronic_gulf")
    local = ensemble(path, backend="local", workers=2, **options)
    on_ray = ensemble(path, backend="ray", workers=2, chunk_size=2, **options)
    for dataset in (local, on_ray):
        for stamp in PROVENANCE:
            dataset.attrs.pop(stamp)
    xr.testing.assert_identical(local, on_ray)
    assert not ray.is_initialized()


def test_members_drawing_ranges_and_forecast_members_on_ray_give_the_local_arrays(tmp_path):
    from kelvane_lab.forcing import samples
    from kelvane_lab.maps import bundled_map_path

    box = samples.saronic_box()
    start = "2026-03-01T00:00"
    forecast = [samples.uniform(6.0, 2.0), samples.uniform(-3.0, 4.0), samples.uniform(0.0, 8.0)]
    winds = samples.write_era5_winds(tmp_path / "w.nc", box, start, 4, forecast)
    options = {
        "members": 5,
        "seed": 8,
        "sources": [(72, 140)],
        "currents": samples.write_cmems_currents(tmp_path / "c.nc", box, start, 4),
        "winds": winds,
        "start": start,
        "duration": "2h",
        "step": "20min",
        "windage": (0.01, 0.04),
        "diffusivity": (0.5, 2.0),
        "release_rate": 30.0,
    }
    path = bundled_map_path("saronic_gulf")
    local = ensemble(path, backend="local", workers=2, **options)
    on_ray = ensemble(path, backend="ray", workers=2, chunk_size=2, **options)
    for dataset in (local, on_ray):
        # When and under which name the Dataset was made.
        for stamp in PROVENANCE:
            dataset.attrs.pop(stamp, None)
    xr.testing.assert_identical(local, on_ray)
    assert local["member_winds_forecast"].values.tolist() == [0, 1, 2, 0, 1]
    assert not ray.is_initialized()


@pytest.mark.parametrize("winds", [True, False], ids=["winds files", "wind speed setting"])
def test_an_oil_ensemble_on_ray_gives_the_local_arrays(tmp_path, winds):
    from kelvane_lab.forcing import samples
    from kelvane_lab.maps import bundled_map_path

    box = samples.saronic_box()
    start = "2026-03-01T00:00"
    options = {
        "members": 4,
        "seed": 5,
        "sources": [(62, 59)],
        "currents": samples.write_cmems_currents(
            tmp_path / "c.nc", box, start, 4, samples.uniform(0.25, 0.0)
        ),
        "start": start,
        "duration": "2h",
        "step": "15min",
        "oil": "GENERIC LIGHT CRUDE",
        "amount": "40t",
        "particles": 200,
        "refloat_half_life": 0.5,
    }
    if winds:
        options["winds"] = samples.write_era5_winds(
            tmp_path / "w.nc", box, start, 4, samples.uniform(8.0, 0.0)
        )
    else:
        options["wind_speed"] = 8.0
    path = bundled_map_path("saronic_gulf")
    local = ensemble(path, backend="local", workers=2, **options)
    on_ray = ensemble(path, backend="ray", workers=2, chunk_size=2, **options)
    for dataset in (local, on_ray):
        for stamp in PROVENANCE:
            dataset.attrs.pop(stamp)
    xr.testing.assert_identical(local, on_ray)
    assert float(local["member_oil_evaporated"].sum()) > 0
