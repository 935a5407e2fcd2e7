"""Bad oil spill settings: each refused in one line naming the setting, before any step, by
`run` and by `kelvane run` (exit code 2, nothing written)."""

import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import ScenarioError
from typer.testing import CliRunner

from .spill_support import OPEN_SEA, START, spill, write_forcing


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return write_forcing(tmp_path_factory.mktemp("forcing"))


CASES = [
    ({"oil": "ALASKA NORT SLOPE"}, "oil", "closest"),
    ({"amount": "500 furlongs"}, "amount", "unit"),
    ({"amount": "0t"}, "amount", ""),
    ({"amount": "-5t"}, "amount", ""),
    ({"amount": "lots"}, "amount", ""),
    ({"release_duration": "12h"}, "release_duration", "longer than the run"),
    ({"particles": 0}, "particles", "at least 1"),
    ({"particles": 1, "sources": [OPEN_SEA, (76, 44)]}, "particles", "fewer than the 2 sources"),
    ({"weathering": "evaporation,boiling"}, "weathering", "boiling"),
    ({"terminal_thickness": 0.0}, "terminal_thickness", "above 0"),
    ({"refloat_half_life": -1.0}, "refloat_half_life", "above 0"),
    ({"cap": 3}, "cap", "does not apply to oil spills"),
    ({"release_rate": 50.0}, "release_rate", "does not apply to oil spills"),
    ({"wind_speed": 5.0}, "wind_speed", "runs without winds"),
]


@pytest.mark.parametrize(("settings", "name", "words"), CASES)
def test_bad_settings_are_refused_in_one_line(files, settings, name, words):
    with pytest.raises(ScenarioError) as refused:
        spill(files, **settings)
    message = str(refused.value)
    assert "\n" not in message
    assert name in message
    assert words in message


def test_a_spill_without_winds_needs_a_wind_speed(files):
    with pytest.raises(ScenarioError, match="needs wind_speed"):
        spill({"currents": files["currents"]})
    ds = spill({"currents": files["currents"]}, wind_speed=6.0)
    assert ds["oil_evaporated"].values[-1] > 0


@pytest.mark.parametrize("name", ["water_temperature", "salinity"])
def test_the_sea_settings_are_refused_where_the_currents_carry_the_sea(tmp_path, name):
    from kelvane_lab.forcing import samples

    paths = {p.name: str(p) for p in samples.write_saronic_samples(tmp_path)}
    files = {"currents": paths["cmems_currents.nc"], "winds": paths["era5_winds.nc"]}
    with pytest.raises(ScenarioError, match=f"{name} is for currents that carry none"):
        spill(files, start="2024-07-01T00:00", duration="1h", **{name: 20.0})
    # Without it the run weathers in the files' sea, and says so.
    ds = spill(files, start="2024-07-01T00:00", duration="1h")
    assert ds.attrs[f"oil_{name}_from"] == "the currents files"


def test_the_command_refuses_a_bad_amount_and_writes_nothing(files, tmp_path):
    out = tmp_path / "out"
    args = [
        "run",
        str(bundled_map_path("saronic_gulf")),
        "--source",
        "72,140",
        "--currents",
        files["currents"],
        "--winds",
        files["winds"],
        "--start",
        START,
        "--duration",
        "1h",
        "--oil",
        "GENERIC DIESEL",
        "--amount",
        "12 parsecs",
        "--out",
        str(out),
    ]
    result = CliRunner().invoke(app, args)
    assert result.exit_code == 2, result.output
    assert result.output.startswith("kelvane: error: --amount")
    assert len(result.output.strip().splitlines()) == 1
    assert not out.exists()
