"""The version is written once, in pyproject.toml; the build hands it to both compiled modules."""

import tomllib
from importlib.metadata import version
from pathlib import Path

import kelvane
import kelvane_lab
from kelvane_lab import _native

PYPROJECT = Path(__file__).resolve().parents[3] / "pyproject.toml"


def test_every_module_reports_the_installed_distributions_version():
    installed = version("kelvane")
    assert kelvane.__version__ == installed
    assert _native.__version__ == installed
    assert kelvane_lab.__version__ == installed


def test_the_installed_distribution_is_the_checkouts_version():
    # A stale installation would pass the test above while testing another release.
    with PYPROJECT.open("rb") as file:
        assert version("kelvane") == tomllib.load(file)["project"]["version"]
