"""``kelvane oils list|search|show``: tables, properties and one-line errors."""

import pytest

pytest.importorskip("typer")
from kelvane_lab.cli.app import app
from typer.testing import CliRunner


@pytest.fixture
def kelvane(monkeypatch):
    monkeypatch.delenv("KELVANE_OIL_RECORDS", raising=False)
    runner = CliRunner()
    return lambda *args: runner.invoke(app, ["oils", *args])


def test_search_prints_a_table_of_the_matching_records(kelvane):
    result = kelvane("search", "alaska")
    assert result.exit_code == 0, result.output
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["id", "name", "type", "API", "source"]
    assert [line.split()[0] for line in lines[1:]] == ["AD00020", "AD01987", "EC02713"]
    assert "24.9" in lines[1]
    assert lines[1].endswith("bundled")


def test_list_prints_every_record_generics_first(kelvane):
    result = kelvane("list")
    assert result.exit_code == 0
    ids = [line.split()[0] for line in result.stdout.splitlines()[1:]]
    assert ids[:4] == ["KV-GEN-DIESEL", "KV-GEN-HFO", "KV-GEN-LIGHT", "KV-GEN-MEDIUM"]
    assert len(ids) == 15


def test_show_prints_the_properties_their_estimates_and_what_the_record_lacks(kelvane):
    result = kelvane("show", "Alaska North Slope [2015]")
    assert result.exit_code == 0, result.output
    out = result.stdout
    assert "oil                  Alaska North Slope [2015] (EC02713)" in out
    assert "density              863.9 kg/m3 at 288.15 K (15.0 C)" in out
    assert "pseudo-components (17):" in out
    assert "  flash_point: from API, Chang, Pashikanti & Liu 2012" in out
    assert out.rstrip().endswith("the record lacks: flash_point, emulsion_onset")


def test_show_takes_a_users_directory(kelvane, write_record, tmp_path):
    write_record(oil_id="XX00001", name="My Crude")
    result = kelvane("show", "my crude", "--records", str(tmp_path / "oil"))
    assert result.exit_code == 0, result.output
    assert "My Crude (XX00001)" in result.stdout


@pytest.mark.parametrize(
    ("args", "code", "message"),
    [
        (
            ("show", "ALASKA NORT SLOPE"),
            2,
            "kelvane: error: unknown oil 'ALASKA NORT SLOPE'; "
            "closest: ALASKA NORTH SLOPE (AD00020)",
        ),
        (("search", "no such oil"), 1, "kelvane: error: no oil record matches 'no such oil'"),
        (
            ("list", "--records", "/nonexistent/oils"),
            2,
            "kelvane: error: oil records directory '/nonexistent/oils' does not exist",
        ),
    ],
)
def test_errors_print_one_line(kelvane, args, code, message):
    result = kelvane(*args)
    assert result.exit_code == code
    assert result.stderr.startswith(message)
    assert result.stderr.count("\n") == 1
    assert result.stdout == ""
