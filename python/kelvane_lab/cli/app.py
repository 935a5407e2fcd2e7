"""The typer application behind the ``kelvane`` command: ``run``, ``ensemble``, ``map`` and
``oils``."""

from __future__ import annotations

import contextlib
import json
import warnings
from collections.abc import Iterator
from enum import StrEnum
from pathlib import Path
from typing import Annotated, Any, TextIO

import typer
from rich.console import Console
from rich.progress import (
    BarColumn,
    MofNCompleteColumn,
    Progress,
    TaskID,
    TaskProgressColumn,
    TextColumn,
    TimeElapsedColumn,
    TimeRemainingColumn,
)

from kelvane_lab.cli.map_command import map_command
from kelvane_lab.cli.oils_command import oils_app
from kelvane_lab.cli.options import GroupedCommand, flag_of, panel, settings_command
from kelvane_lab.forcing.errors import ForcingWarning
from kelvane_lab.scenarios.settings.declarations import ScenarioError
from kelvane_lab.scenarios.settings.options import ENSEMBLE_SETTINGS, RUN_SETTINGS

app = typer.Typer(
    name="kelvane",
    help="Contamination spill scenarios on a grid map: single runs, Monte-Carlo ensembles and "
    "the maps they run on.",
    no_args_is_help=True,
    add_completion=False,
    pretty_exceptions_enable=False,
    rich_markup_mode=None,
)

errors = Console(stderr=True, highlight=False, soft_wrap=True)
out = Console(highlight=False, soft_wrap=True)


class Animation(StrEnum):
    gif = "gif"
    mp4 = "mp4"
    none = "none"


MapArgument = Annotated[
    Path,
    typer.Argument(
        help="Map file (one row of cell codes per line, 1 = water), or the name of a bundled "
        "map such as saronic_gulf.",
        show_default=False,
    ),
]
OUTPUTS = panel("outputs")
Force = Annotated[
    bool,
    typer.Option(
        help="Replace --out when it exists and is not empty (never while another run writes it).",
        rich_help_panel=OUTPUTS,
    ),
]
Report = Annotated[
    bool,
    typer.Option(
        help="Also write report.html: one page with everything inline, to share.",
        rich_help_panel=OUTPUTS,
    ),
]


def fail(message: str, code: int = 2) -> typer.Exit:
    errors.print(f"kelvane: error: {message}", markup=False)
    return typer.Exit(code)


def note(message: str) -> None:
    """One line on stderr about something the command did besides its work."""
    errors.print(f"kelvane: {message}", markup=False)


@contextlib.contextmanager
def reported_errors() -> Iterator[None]:
    """Turns the expected failures into one line on stderr and a non-zero exit code, and the
    forcing's warnings into one line each."""
    try:
        with warnings.catch_warnings():
            shown = warnings.showwarning

            def show(
                message: Warning | str,
                category: type[Warning],
                filename: str,
                lineno: int,
                file: TextIO | None = None,
                line: str | None = None,
            ) -> None:
                if issubclass(category, ForcingWarning):
                    errors.print(f"kelvane: warning: {message}", markup=False)
                else:
                    shown(message, category, filename, lineno, file, line)

            warnings.showwarning = show
            warnings.simplefilter("default", ForcingWarning)
            yield
    except ScenarioError as error:
        raise fail(error.spelled(flag_of)) from None
    except OSError as error:
        where = f" {error.filename!r}" if error.filename else ""
        raise fail(f"{error.strerror or error}{where}", 1) from None
    except MemoryError:
        raise fail(
            "out of memory; nothing was written (fewer steps, snapshots or particles)", 1
        ) from None
    except KeyboardInterrupt:
        raise fail("interrupted; nothing was written", 130) from None


class ProgressBar:
    """A rich progress bar on stderr that appears with the first update, so that input refused
    before any work starts prints nothing but its error line."""

    def __init__(self, what: str) -> None:
        self.what = what
        self.bar: Progress | None = None
        self.task: TaskID | None = None

    def __call__(self, done: int, total: int) -> None:
        if self.bar is None:
            self.bar = Progress(
                TextColumn("{task.description}"),
                BarColumn(),
                MofNCompleteColumn(),
                TaskProgressColumn(),
                TimeElapsedColumn(),
                TimeRemainingColumn(),
                console=errors,
            )
            self.bar.start()
            self.task = self.bar.add_task(self.what, total=total)
        assert self.task is not None
        self.bar.update(self.task, completed=done)

    def __enter__(self) -> ProgressBar:
        return self

    def __exit__(self, *exc) -> None:
        if self.bar is not None:
            self.bar.stop()


def resolve_map(path: Path) -> Path:
    """A path as given, or the bundled map of that name when no such file exists."""
    if path.exists() or path.suffix:
        return path
    try:
        from kelvane_lab.maps import bundled_map_path
    except ImportError:
        return path
    try:
        return bundled_map_path(str(path))
    except (KeyError, ValueError, FileNotFoundError):
        return path


def print_summary(summary: dict[str, object], files: dict[str, Path]) -> None:
    for key, value in summary.items():
        if isinstance(value, dict | list):
            value = json.dumps(value)
        out.print(f"{key.replace('_', ' ')}: {value}", markup=False)
    for path in files.values():
        out.print(f"wrote {path}", markup=False)


@app.command("run", cls=GroupedCommand)
@settings_command(RUN_SETTINGS, guard=reported_errors)
def run_command(
    map_file: MapArgument,
    out_dir: Annotated[
        Path,
        typer.Option(
            "--out", "-o", help="Directory to write the outputs into.", rich_help_panel=OUTPUTS
        ),
    ] = Path("kelvane-run"),
    animation: Annotated[
        Animation,
        typer.Option(help="Animation format (mp4 needs imageio-ffmpeg).", rich_help_panel=OUTPUTS),
    ] = Animation.gif,
    force: Force = False,
    report: Report = False,
    *,
    settings: dict[str, Any],
) -> None:
    """Run one spill scenario: progress bar, summary, final-state PNG, animation, NetCDF (and
    with --report a page to share)."""
    from kelvane_lab.scenarios import run, run_summary, write_run_outputs
    from kelvane_lab.scenarios.outputs.folders import claimed_directory

    with reported_errors():
        path = resolve_map(map_file)
        with claimed_directory(out_dir, force=force, tell=note) as claim:
            with ProgressBar("steps") as bar:
                ds = run(path, progress=bar, **settings)
            files = write_run_outputs(
                ds, out_dir, animation=animation.value, force=force, report=report, claim=claim
            )
        print_summary(run_summary(ds), files)


@app.command("ensemble", cls=GroupedCommand)
@settings_command(ENSEMBLE_SETTINGS, guard=reported_errors)
def ensemble_command(
    map_file: MapArgument,
    out_dir: Annotated[
        Path,
        typer.Option(
            "--out", "-o", help="Directory to write the outputs into.", rich_help_panel=OUTPUTS
        ),
    ] = Path("kelvane-ensemble"),
    force: Force = False,
    report: Report = False,
    *,
    settings: dict[str, Any],
) -> None:
    """Run an ensemble of a spill scenario and write probability maps, NetCDF and a summary
    (and with --report a page to share)."""
    from kelvane_lab.scenarios import ensemble, ensemble_summary, write_ensemble_outputs
    from kelvane_lab.scenarios.outputs.folders import claimed_directory

    with reported_errors():
        path = resolve_map(map_file)
        with claimed_directory(out_dir, force=force, tell=note) as claim:
            with ProgressBar("members") as bar:
                ds = ensemble(path, progress=bar, **settings)
            files = write_ensemble_outputs(ds, out_dir, force=force, report=report, claim=claim)
        print_summary(ensemble_summary(ds), files)


app.command("map")(map_command)
app.add_typer(oils_app, name="oils")


@app.command("report")
def report_command(
    out_dir: Annotated[
        Path,
        typer.Argument(
            metavar="DIR",
            help="Output folder of kelvane run or kelvane ensemble.",
            show_default=False,
        ),
    ],
) -> None:
    """Write DIR/report.html: one self-contained page of a run or an ensemble (map, animation or
    probability maps, tables, every parameter) that opens offline in any browser."""
    from kelvane_lab.report import ReportError, write_report

    with reported_errors():
        try:
            path = write_report(out_dir)
        except ReportError as error:
            raise ScenarioError(str(error)) from None
    out.print(f"wrote {path} ({path.stat().st_size / 1e6:.2f} MB)", markup=False)


@app.command("samples")
def samples_command(
    out_dir: Annotated[
        Path, typer.Argument(help="Directory to write the sample forcing files into.")
    ] = Path("kelvane-samples"),
    map_file: Annotated[
        Path | None,
        typer.Option(
            "--map",
            help="Write the files over this georeferenced map's box (a map file, or the name "
            "of a bundled map) instead of the bundled Saronic Gulf map.",
            show_default=False,
        ),
    ] = None,
    box: Annotated[
        str | None,
        typer.Option(
            "--box",
            help="Write the files over this box instead: S,N,W,E in degrees (36.5,38.5,22,24.5).",
            metavar="S,N,W,E",
            show_default=False,
        ),
    ] = None,
) -> None:
    """Write sample currents, winds and waves (with a surface Stokes drift) for 48 hours, in the
    layouts of Copernicus Marine, HYCOM, ERA5 and WAVEWATCH III files (analytic fields, for
    trying runs on forcing): over the bundled Saronic Gulf map, or over the box of --map or
    --box."""
    from kelvane_lab.forcing.samples import (
        SAMPLE_RECORDS,
        SAMPLE_START,
        sample_stokes,
        write_forcing_samples,
        write_saronic_samples,
        write_saronic_wave_samples,
        write_wave_samples,
    )

    with reported_errors():
        region = _samples_box(map_file, box)
        if region is None:
            paths = [
                *write_saronic_samples(out_dir),
                *write_saronic_wave_samples(out_dir, stokes=True),
            ]
        else:
            try:
                paths = [
                    *write_forcing_samples(out_dir, region),
                    *write_wave_samples(out_dir, region, stokes=sample_stokes),
                ]
            except ValueError as error:
                raise ScenarioError(f"--box: {error}") from None
        for path in paths:
            out.print(f"wrote {path}", markup=False)
    where = "" if region is None else " over {:g}..{:g} N, {:g}..{:g} E".format(*region)
    out.print(f"{SAMPLE_RECORDS} hourly records from {SAMPLE_START}{where}", markup=False)


def _samples_box(
    map_file: Path | None, box: str | None
) -> tuple[float, float, float, float] | None:
    """The box of ``kelvane samples``: the georeferenced map's, the one given, or None (the
    bundled Saronic Gulf map's). Raises ScenarioError."""
    if map_file is not None and box is not None:
        raise ScenarioError("--map and --box each give the box: give one")
    if map_file is not None:
        from kelvane_lab.scenarios.settings.scenario import load_scenario_map

        grid = load_scenario_map(resolve_map(map_file))
        if grid.georef is None:
            raise ScenarioError(
                f"--map {str(map_file)!r} has no georeference (kelvane map writes one beside "
                "the map file)"
            )
        georef = grid.georef
        return georef.south, georef.north, georef.west, georef.east
    if box is None:
        return None
    try:
        south, north, west, east = (float(part) for part in box.split(","))
    except ValueError:
        raise ScenarioError(
            f"--box must be S,N,W,E in degrees (36.5,38.5,22,24.5), got {box!r}"
        ) from None
    return south, north, west, east
