"""``kelvane samples DIR --map FILE`` (or ``--box S,N,W,E``) writes the sample currents, winds and
waves over that map's box, and a run on that map accepts them (the Stokes drift of the waves
included); a box that cannot be, or a map without a georeference, is refused in one line."""

import numpy as np
import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.forcing import samples
from kelvane_lab.forcing.readers import open_forcing
from kelvane_lab.maps.georef import Georef, write_georef
from kelvane_lab.scenarios import run
from typer.testing import CliRunner

PRODUCTS = [
    "cmems_currents.nc",
    "hycom_currents.nc",
    "era5_winds.nc",
    "cmems_waves.nc",
    "era5_waves.nc",
    "ww3_waves.nc",
]


def write_map(folder, georef):
    codes = np.ones((georef.rows, georef.cols), dtype=np.int32)
    codes[: georef.rows // 4, : georef.cols // 4] = 0
    path = folder / "region.csv"
    np.savetxt(path, codes, fmt="%d", delimiter=",")
    write_georef(path, georef)
    return path


@pytest.mark.parametrize(
    "georef",
    [
        pytest.param(Georef(39.5, -10.0, 0.02, 0.025, 50, 40), id="off-lisbon"),
        pytest.param(Georef(-16.5, 179.5, 0.02, 0.025, 50, 40), id="across-the-180th-meridian"),
    ],
)
def test_the_samples_over_a_map_run_on_that_map(tmp_path, georef):
    path = write_map(tmp_path, georef)
    out = tmp_path / "forcing"
    result = CliRunner().invoke(app, ["samples", str(out), "--map", str(path)])
    assert result.exit_code == 0, result.output
    assert sorted(p.name for p in out.iterdir()) == sorted(PRODUCTS)
    assert f"over {georef.south:g}..{georef.north:g} N" in result.output
    for waves in ("cmems_waves.nc", "era5_waves.nc", "ww3_waves.nc"):
        ds = run(
            path,
            sources=[(40, 30)],
            currents=out / "cmems_currents.nc",
            winds=out / "era5_winds.nc",
            waves=out / waves,
            start=samples.SAMPLE_START,
            duration="3h",
            step="30min",
        )
        assert ds.attrs["forcing"] == "currents, winds and Stokes drift"
        assert int(ds["particles"][-1]) > 0
    hycom = run(
        path,
        sources=[(40, 30)],
        currents=out / "hycom_currents.nc",
        start=samples.SAMPLE_START,
        duration="1h",
    )
    assert hycom.attrs["forcing"] == "currents"


def test_a_box_gives_the_files_its_extent(tmp_path):
    result = CliRunner().invoke(app, ["samples", str(tmp_path), "--box", "10,11.5,-30,-29"])
    assert result.exit_code == 0, result.output
    ds = open_forcing(tmp_path / "era5_winds.nc", "winds")
    assert ds.attrs["geospatial_lat_min"] <= 10
    assert ds.attrs["geospatial_lat_max"] >= 11.5
    assert ds.attrs["geospatial_lon_min"] <= -30
    assert ds.attrs["geospatial_lon_max"] >= -29


def test_a_wide_box_is_written_on_a_coarser_grid(tmp_path):
    result = CliRunner().invoke(app, ["samples", str(tmp_path), "--box", "-40,40,-60,60"])
    assert result.exit_code == 0, result.output
    ds = open_forcing(tmp_path / "cmems_currents.nc", "currents")
    assert max(ds.sizes["lat"], ds.sizes["lon"]) <= samples.MOST_POINTS + 1


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (["--box", "10,11,-30"], "--box must be S,N,W,E in degrees"),
        (["--box", "12,11,-30,-29"], "--box: a box's south 12 must lie below its north 11"),
        (["--box", "10,95,-30,-29"], "in -90..90"),
        (["--box", "nan,11,-30,-29"], "four finite numbers"),
        (["--box", "10,11,-30,-29", "--map", "saronic_gulf"], "give one"),
        (["--map", "no-such-map.csv"], "map file not found"),
    ],
)
def test_a_box_that_cannot_be_is_refused_in_one_line(tmp_path, arguments, message):
    out = tmp_path / "out"
    result = CliRunner().invoke(app, ["samples", str(out), *arguments])
    assert result.exit_code != 0
    lines = result.output.strip().splitlines()
    assert len(lines) == 1, result.output
    assert message in lines[0]
    assert not out.exists()


def test_a_map_without_a_georeference_is_refused(tmp_path):
    path = tmp_path / "plain.csv"
    np.savetxt(path, np.ones((5, 5), dtype=np.int32), fmt="%d", delimiter=",")
    result = CliRunner().invoke(app, ["samples", str(tmp_path / "out"), "--map", str(path)])
    assert result.exit_code != 0
    assert "has no georeference" in result.output
