"""`kelvane run` and `kelvane ensemble` with an oil and an amount write the mass budget in the
NetCDF, summary.json, a budget plot and the report page; the coast tables in tonnes."""

import json

import pytest
import xarray as xr
from kelvane_lab.cli.app import app
from kelvane_lab.maps import bundled_map_path
from typer.testing import CliRunner

from .spill_support import BESIDE_COAST, OIL, START, write_forcing


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return write_forcing(tmp_path_factory.mktemp("forcing"))


def command(kind, files, out, *extra):
    return [
        kind,
        str(bundled_map_path("saronic_gulf")),
        "--source",
        ",".join(map(str, BESIDE_COAST)),
        "--currents",
        files["currents"],
        "--winds",
        files["winds"],
        "--start",
        START,
        "--duration",
        "3h",
        "--oil",
        OIL,
        "--amount",
        "300m3",
        "--particles",
        "300",
        "--out",
        str(out),
        "--report",
        *extra,
    ]


def test_a_run_writes_its_budget_everywhere(files, tmp_path):
    out = tmp_path / "run"
    result = CliRunner().invoke(app, command("run", files, out, "--animation", "none"))
    assert result.exit_code == 0, result.output
    with xr.open_dataset(out / "run.nc") as ds:
        assert ds["oil_released"].attrs["units"] == "kg"
        assert ds["oil_surface_density"].attrs["units"] == "g m-2"
        released = float(ds["oil_released"].values[-1])
        assert ds.attrs["oil_name"] == OIL
    summary = json.loads((out / "summary.json").read_text())
    assert summary["oil"]["released_t"] == pytest.approx(released / 1e3, rel=1e-6)
    shares = summary["oil"]["budget_share"]
    assert sum(shares.values()) == pytest.approx(1.0, abs=1e-5)
    assert (out / "budget.png").stat().st_size > 10_000
    page = (out / "report.html").read_text()
    assert '"budget"' in page
    assert "Oil budget" in page
    with xr.open_dataset(out / "trajectories.nc") as tracks:
        assert tracks["mass_oil"].attrs["units"] == "kg"


def test_an_ensemble_lists_the_coast_in_tonnes(files, tmp_path):
    out = tmp_path / "ensemble"
    result = CliRunner().invoke(
        app, command("ensemble", files, out, "--members", "3", "--workers", "2")
    )
    assert result.exit_code == 0, result.output
    summary = json.loads((out / "summary.json").read_text())
    cells = summary["oil"]["most_oiled_coastal_cells"]
    assert cells
    assert cells[0]["expected_t"] > 0
    assert 0 <= cells[0]["probability_over_threshold"] <= 1
    page = (out / "report.html").read_text()
    assert "oil_t" in page
