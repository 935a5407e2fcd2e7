"""The ``kelvane`` command-line tool: spill scenarios and ensembles from a terminal.

The tool needs the analysis extra (``pip install 'kelvane[analysis]'``); without it ``kelvane``
prints one line saying so instead of a traceback.
"""

from __future__ import annotations

import sys

# Modules of the analysis extra that the tool imports (typer, click and rich as it starts, the
# others as a command needs them).
ANALYSIS_MODULES = frozenset(
    {"typer", "click", "rich", "xarray", "netCDF4", "imageio", "matplotlib", "PIL"}
)
MISSING_EXTRA_MESSAGE = (
    "kelvane: the command-line tool needs the analysis extra ({name} is missing): "
    "pip install 'kelvane[analysis]'"
)


def main(argv: list[str] | None = None) -> None:
    """Entry point of the ``kelvane`` console script."""
    try:
        from kelvane_lab.cli.app import app

        app(args=argv, prog_name="kelvane")
    except ModuleNotFoundError as error:
        name = (error.name or "").partition(".")[0]
        if name not in ANALYSIS_MODULES:
            raise
        print(MISSING_EXTRA_MESSAGE.format(name=name), file=sys.stderr)
        raise SystemExit(1) from None
