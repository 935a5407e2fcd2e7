"""docs/cli.md's settings reference is the one the settings' declarations give (regenerate it
with ``python -m kelvane_lab.cli.options docs/cli.md``)."""

from pathlib import Path

import pytest

pytest.importorskip("typer")
from kelvane_lab.cli.options import with_reference

PAGE = Path(__file__).resolve().parents[3] / "docs" / "cli.md"


def test_the_settings_reference_is_current():
    page = PAGE.read_text()
    assert with_reference(page) == page, (
        "docs/cli.md's settings reference is stale: python -m kelvane_lab.cli.options docs/cli.md"
    )
