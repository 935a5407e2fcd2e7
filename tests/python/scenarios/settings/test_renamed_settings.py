"""A renamed setting keeps its old name for one version: from Python and on the command line
the old name gives the same run as the new one, with a warning naming both and the version it
goes in; both names at once are refused."""

import pytest
import typer
from kelvane_lab.cli.options import settings_command
from kelvane_lab.scenarios import RUN_SETTINGS, ScenarioError, run
from kelvane_lab.scenarios.settings import declarations
from typer.testing import CliRunner

from ..scenario_support import SMALL_SCENARIO, SMALL_SOURCES


@pytest.fixture
def leak_rate():
    """``flow`` declared as renamed from ``leak_rate``, for the test only."""
    yield declarations.deprecated("leak_rate", "flow", since="0.0.2", removed_in="0.0.3")
    del declarations.RENAMED["leak_rate"]


def test_the_old_name_runs_as_the_new_with_a_warning(leak_rate, small_map):
    settings = {**SMALL_SCENARIO, "sources": SMALL_SOURCES, "steps": 12}
    settings.pop("flow")
    with pytest.warns(FutureWarning, match="leak_rate is renamed flow since kelvane 0.0.2; the"):
        old = run(small_map, leak_rate=2.5, **settings)
    new = run(small_map, flow=2.5, **settings)
    assert (old.particle_row.fillna(-1) == new.particle_row.fillna(-1)).all()
    assert old.attrs["flow"] == 2.5
    with pytest.raises(ScenarioError, match="flow and its old name leak_rate are both given"):
        run(small_map, leak_rate=2.5, flow=3.0, **settings)


def test_the_old_flag_works_hidden_from_help(leak_rate):
    app = typer.Typer()

    @app.command()
    @settings_command(RUN_SETTINGS)
    def show(*, settings):
        typer.echo(repr(settings))

    old = CliRunner().invoke(app, ["--leak-rate", "2.5"])
    assert old.exit_code == 0, old.output
    assert old.stdout.strip() == "{'flow': 2.5}"
    assert "warning: --leak-rate is renamed --flow since kelvane 0.0.2" in old.stderr
    assert "--leak-rate" not in CliRunner().invoke(app, ["--help"]).output
    both = CliRunner().invoke(app, ["--leak-rate", "2.5", "--flow", "3"])
    assert both.exit_code != 0
