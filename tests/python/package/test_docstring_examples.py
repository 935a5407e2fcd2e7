"""The examples in kelvane_lab's docstrings (``>>>``) run as doctests, against the installed
package: every module whose source holds one, and the compiled kelvane_lab._native, whose
docstrings come from its bindings. A failing example fails its module's test; a module that
needs an extra which is not installed is skipped."""

import doctest
import importlib
from pathlib import Path

import kelvane_lab
import pytest

PACKAGE = Path(kelvane_lab.__file__).parent
OPTIONS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def modules_with_examples() -> list[str]:
    """The modules of the installed kelvane_lab whose source has an example, found without
    importing them (some need extras)."""
    found = []
    for path in sorted(PACKAGE.rglob("*.py")):
        if ">>>" in path.read_text(encoding="utf-8"):
            parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
            found.append(".".join(parts[:-1] if parts[-1] == "__init__" else parts))
    return found


def run_examples(module) -> tuple[int, int, str]:
    """Runs the examples of ``module``'s docstrings: (examples, failures, the failure report)."""
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=OPTIONS)
    for test in doctest.DocTestFinder().find(module):
        if test.examples:
            runner.run(test, out=report.append)
    results = runner.summarize(verbose=False)
    return results.attempted, results.failed, "".join(report)


def import_or_skip(name: str):
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as error:
        if error.name is None or error.name.split(".")[0] in ("kelvane", "kelvane_lab"):
            raise
        pytest.skip(f"{name} needs {error.name}, which is not installed")


@pytest.mark.parametrize("name", [*modules_with_examples(), "kelvane_lab._native"])
def test_docstring_examples_run(name):
    attempted, failed, report = run_examples(import_or_skip(name))
    assert failed == 0, report
    if name != "kelvane_lab._native":
        assert attempted > 0, f"{name} has '>>>' in its source but no example in a docstring"


def test_the_examples_are_found_in_the_installed_package():
    # The modules with examples, as this test finds them, include the ones the package documents
    # itself with; an empty list would make every module's test above vanish.
    found = modules_with_examples()
    expected = {"kelvane_lab.maps", "kelvane_lab.maps.georef", "kelvane_lab.scenarios.outputs.cf"}
    assert expected <= set(found), found


def test_a_failing_example_is_reported():
    """The runner used above does report a wrong example (and counts its examples)."""
    import types

    module = types.ModuleType("kelvane_lab_example_probe")
    module.__doc__ = ">>> 1 + 1\n3\n>>> 2 * 2\n4\n"
    attempted, failed, report = run_examples(module)
    assert (attempted, failed) == (2, 1)
    assert "Expected:\n    3\nGot:\n    2" in report
