"""``kelvane run --help`` and ``kelvane ensemble --help`` show the options in their groups, in
order, each group holding the options declared in it, and say which kind of run an option
applies to."""

import re

import pytest
from kelvane_lab.cli.app import app
from kelvane_lab.scenarios import ENSEMBLE_SETTINGS, RUN_SETTINGS
from kelvane_lab.scenarios.settings.declarations import GROUPS
from typer.testing import CliRunner


def sections(text: str) -> dict[str, str]:
    """The help's sections by heading (a line ending in a colon at the margin)."""
    parts = re.split(r"^(\S[^\n]*):\n", text, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2], strict=True))


@pytest.mark.parametrize(
    ("command", "settings"), [("run", RUN_SETTINGS), ("ensemble", ENSEMBLE_SETTINGS)]
)
def test_help_groups_the_options(command, settings):
    result = CliRunner().invoke(app, [command, "--help"], env={"COLUMNS": "200"})
    assert result.exit_code == 0
    found = sections(result.output)
    headings = [h for h in found if h in GROUPS.values()]
    assert headings == [h for h in GROUPS.values() if h in headings]
    assert {"Run", "Release", "Drift", "Forcing files", "Outputs"} <= set(headings)
    for item in settings:
        assert re.search(rf"^\s+(-\w, )?{item.flag}\b", found[GROUPS[item.group]], re.M), item.name
    assert "--out" in found["Outputs"]
    assert "--report" in found["Outputs"]
    assert re.search(r"--flow .*Without\s+--currents/--winds\s+only", found["Release"], re.S)
    assert re.search(r"--release-rate .*With\s+--currents/--winds\s+only", found["Release"], re.S)
