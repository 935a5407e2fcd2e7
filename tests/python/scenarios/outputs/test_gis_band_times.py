"""GIS tools read the times of the GeoTIFFs of runs and ensembles on forcing: a run's density.tif
has time as its band axis (one band per snapshot, described by its UTC time, with the time, the
hours after the release and the step as band metadata); an ensemble's arrival.tif holds the
arrival in hours after the first release, and its probability.tif's bands state the times they
cover. Outputs of runs on the simulator's own fields carry no time (their GeoTIFF as before)."""

import numpy as np
import pytest
from kelvane_lab.scenarios import ensemble, run, write_ensemble_outputs, write_run_outputs
from kelvane_lab.scenarios.outputs.gis import ARRIVAL_BANDS, BANDS

from .strait_support import SOURCE, settings, write_strait

rasterio = pytest.importorskip("rasterio")


@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    folder = tmp_path_factory.mktemp("gis-times")
    path, currents = write_strait(folder)
    ds = run(path, every=3, **settings(currents, duration="1h"))
    write_run_outputs(ds, folder / "run", animation="none")
    ens = ensemble(path, members=2, workers=1, **settings(currents, duration="2h"))
    write_ensemble_outputs(ens, folder / "ensemble")
    own = ensemble(path, members=2, steps=6, workers=1, sources=[SOURCE])
    write_ensemble_outputs(own, folder / "own-ensemble")
    own_run = run(path, steps=6, every=3, sources=[SOURCE])
    write_run_outputs(own_run, folder / "own-run", animation="none")
    return {"run": (ds, folder / "run"), "ensemble": (ens, folder / "ensemble"), "base": folder}


def test_run_density_has_time_as_its_band_axis(folders):
    ds, folder = folders["run"]
    with rasterio.open(folder / "density.tif") as src:
        assert src.count == ds.sizes["step"] == 3
        assert src.descriptions == (
            "2024-07-01T00:00:00Z",
            "2024-07-01T00:30:00Z",
            "2024-07-01T01:00:00Z",
        )
        for band, (hours, step) in enumerate([("0", "0"), ("0.5", "3"), ("1", "6")], start=1):
            tags = src.tags(band)
            assert tags["TIME"] == src.descriptions[band - 1]
            assert (tags["HOURS_AFTER_RELEASE"], tags["STEP"]) == (hours, step)
            water = ds["cell_code"].values == 1
            expected = np.where(water, ds["density"].values[band - 1], np.nan)
            np.testing.assert_array_equal(src.read(band), expected.astype(np.float32))
        assert src.tags()["FIRST_RELEASE"] == "2024-07-01T00:00:00Z"


def test_ensemble_arrival_geotiff_holds_the_hours_after_the_first_release(folders):
    ds, folder = folders["ensemble"]
    with rasterio.open(folder / "arrival.tif") as src:
        assert src.descriptions == ARRIVAL_BANDS
        assert src.tags()["FIRST_RELEASE"] == "2024-07-01T00:00:00Z"
        for band, name in enumerate(ARRIVAL_BANDS, start=1):
            assert src.tags(band)["units"] == "h"
            assert src.tags(band)["REFERENCE_TIME"] == "2024-07-01T00:00:00Z"
            values = src.read(band)
            np.testing.assert_array_equal(values, ds[name].values.astype(np.float32))
            assert np.nanmax(values) <= 2.0


def test_ensemble_probability_bands_state_the_times_they_cover(folders):
    _, folder = folders["ensemble"]
    with rasterio.open(folder / "probability.tif") as src:
        assert src.descriptions == BANDS
        tags = {name: src.tags(band) for band, name in enumerate(BANDS, start=1)}
    assert tags["probability_any"]["TIME_COVERAGE_START"] == "2024-07-01T00:00:00Z"
    assert tags["probability_any"]["TIME_COVERAGE_END"] == "2024-07-01T02:00:00Z"
    assert tags["probability_end"]["TIME"] == "2024-07-01T02:00:00Z"
    assert tags["probability_end"]["HOURS_AFTER_RELEASE"] == "2"


def test_outputs_in_steps_have_no_times(folders):
    base = folders["base"]
    assert not (base / "own-run" / "density.tif").exists()
    assert not (base / "own-ensemble" / "arrival.tif").exists()
    with rasterio.open(base / "own-ensemble" / "probability.tif") as src:
        for band in (1, 2):
            assert set(src.tags(band)) == {"long_name", "units"}
