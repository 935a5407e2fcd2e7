"""The typer application behind the ``kelvane`` command: ``run``, ``ensemble`` and ``map``."""

from __future__ import annotations

import contextlib
import json
from collections.abc import Iterator
from enum import StrEnum
from pathlib import Path
from typing import Annotated

import typer
from rich.console import Console
from rich.progress import (
    BarColumn,
    MofNCompleteColumn,
    Progress,
    TaskProgressColumn,
    TextColumn,
    TimeElapsedColumn,
    TimeRemainingColumn,
)

from .map_command import map_command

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


class Backend(StrEnum):
    local = "local"
    ray = "ray"


class Animation(StrEnum):
    gif = "gif"
    mp4 = "mp4"
    none = "none"


# Options shared by run and ensemble (the simulator's constructor and reset arguments).
MapArgument = Annotated[
    Path,
    typer.Argument(
        help="Map file (one row of cell codes per line, 1 = water), or the name of a bundled "
        "map such as saronic_gulf.",
        show_default=False,
    ),
]
SourceOption = Annotated[
    list[str] | None,
    typer.Option(
        "--source",
        "-s",
        help="Source cell ROW,COL (water); repeat for several. Without any, --random-sources "
        "cells are drawn at random.",
        metavar="ROW,COL",
        show_default=False,
    ),
]
RandomSources = Annotated[
    int, typer.Option(help="Number of source cells to draw at random when no --source is given.")
]
Steps = Annotated[int, typer.Option(help="Time steps to simulate.")]
Dt = Annotated[float, typer.Option(help="Time-step length (_dt).")]
Kw = Annotated[float, typer.Option(help="Wind coefficient (_kw).")]
Kc = Annotated[float, typer.Option(help="Current coefficient (_kc).")]
Gamma = Annotated[float, typer.Option(help="Random dispersion scale (_gamma).")]
Flow = Annotated[float, typer.Option(help="Emission per source and step (_flow).")]
Cap = Annotated[int, typer.Option(help="Particles per cell at most (_max_contamination_value).")]
Fuel = Annotated[int, typer.Option(help="Particles the sources emit in total (_source_fuel).")]
Triangular = Annotated[
    bool,
    typer.Option(
        "--triangular/--cellular",
        help="Triangular current field around the first source instead of the cellular one.",
    ),
]
Force = Annotated[bool, typer.Option(help="Replace --out when it exists and is not empty.")]


def fail(message: str, code: int = 2) -> typer.Exit:
    errors.print(f"kelvane: error: {message}", markup=False)
    return typer.Exit(code)


@contextlib.contextmanager
def reported_errors() -> Iterator[None]:
    """Turns the expected failures into one line on stderr and a non-zero exit code."""
    from kelvane_lab.scenarios import ScenarioError

    try:
        yield
    except ScenarioError as error:
        raise fail(str(error)) from None
    except OSError as error:
        where = f" {error.filename!r}" if error.filename else ""
        raise fail(f"{error.strerror or error}{where}", 1) from None
    except KeyboardInterrupt:
        raise fail("interrupted; nothing was written", 130) from None


class ProgressBar:
    """A rich progress bar on stderr that appears with the first update, so that input refused
    before any work starts prints nothing but its error line."""

    def __init__(self, what: str) -> None:
        self.what = what
        self.bar: Progress | None = None
        self.task = None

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


def parse_sources(texts: list[str] | None):
    from kelvane_lab.scenarios.scenario import parse_cell

    return None if not texts else [parse_cell(text) for text in texts]


def parse_range(name: str, text: str | None) -> tuple[float, float] | None:
    from kelvane_lab.scenarios import ScenarioError

    if text is None:
        return None
    parts = text.split(",")
    try:
        if len(parts) != 2:
            raise ValueError
        return float(parts[0]), float(parts[1])
    except ValueError:
        raise ScenarioError(f"--{name}-range must be LOW,HIGH, got {text!r}") from None


def print_summary(summary: dict[str, object], files: dict[str, Path]) -> None:
    for key, value in summary.items():
        if isinstance(value, dict | list):
            value = json.dumps(value)
        out.print(f"{key.replace('_', ' ')}: {value}", markup=False)
    for path in files.values():
        out.print(f"wrote {path}", markup=False)


@app.command("run")
def run_command(
    map_file: MapArgument,
    out_dir: Annotated[
        Path, typer.Option("--out", "-o", help="Directory to write the outputs into.")
    ] = Path("kelvane-run"),
    steps: Steps = 300,
    every: Annotated[int, typer.Option(help="Take a snapshot every K steps.", metavar="K")] = 10,
    source: SourceOption = None,
    random_sources: RandomSources = 3,
    seed: Annotated[
        int, typer.Option(help="Simulator seed (_random_seed); -1 draws one from the system.")
    ] = 2024,
    reset_seed: Annotated[
        int, typer.Option(help="Seed of the reset (_seed); -1 lets the engine continue.")
    ] = -1,
    dt: Dt = 1.0,
    kw: Kw = 0.5,
    kc: Kc = 1.0,
    gamma: Gamma = 1.0,
    flow: Flow = 4.0,
    cap: Cap = 5,
    fuel: Fuel = 3000,
    triangular: Triangular = False,
    animation: Annotated[
        Animation, typer.Option(help="Animation format (mp4 needs imageio-ffmpeg).")
    ] = Animation.gif,
    force: Force = False,
) -> None:
    """Run one spill scenario: progress bar, summary, final-state PNG, animation, NetCDF."""
    from kelvane_lab.scenarios import run, run_summary, write_run_outputs

    with reported_errors():
        path = resolve_map(map_file)
        with ProgressBar("steps") as bar:
            ds = run(
                path,
                steps=steps,
                every=every,
                sources=parse_sources(source),
                number_of_sources=random_sources,
                dt=dt,
                kw=kw,
                kc=kc,
                gamma=gamma,
                flow=flow,
                cap=cap,
                fuel=fuel,
                seed=seed,
                reset_seed=reset_seed,
                triangular=triangular,
                progress=bar,
            )
        files = write_run_outputs(ds, out_dir, animation=animation.value, force=force)
        print_summary(run_summary(ds), files)


@app.command("ensemble")
def ensemble_command(
    map_file: MapArgument,
    members: Annotated[int, typer.Option("--members", "-n", help="Number of members.")] = 32,
    seed: Annotated[
        int, typer.Option(help="Master seed; every member's seeds are spawned from it.")
    ] = 0,
    out_dir: Annotated[
        Path, typer.Option("--out", "-o", help="Directory to write the outputs into.")
    ] = Path("kelvane-ensemble"),
    steps: Steps = 300,
    source: SourceOption = None,
    random_sources: RandomSources = 3,
    dt: Dt = 1.0,
    kw: Kw = 0.5,
    kc: Kc = 1.0,
    gamma: Gamma = 1.0,
    flow: Flow = 4.0,
    cap: Cap = 5,
    fuel: Fuel = 3000,
    triangular: Triangular = False,
    kw_range: Annotated[
        str | None,
        typer.Option(help="Draw each member's kw uniformly in LOW,HIGH.", metavar="LOW,HIGH"),
    ] = None,
    kc_range: Annotated[
        str | None,
        typer.Option(help="Draw each member's kc uniformly in LOW,HIGH.", metavar="LOW,HIGH"),
    ] = None,
    gamma_range: Annotated[
        str | None,
        typer.Option(help="Draw each member's gamma uniformly in LOW,HIGH.", metavar="LOW,HIGH"),
    ] = None,
    flow_range: Annotated[
        str | None,
        typer.Option(help="Draw each member's flow uniformly in LOW,HIGH.", metavar="LOW,HIGH"),
    ] = None,
    jitter: Annotated[
        int, typer.Option(help="Move each source by up to this many cells per member (water).")
    ] = 0,
    arrival_percentile: Annotated[
        float, typer.Option(help="Low percentile of the first-arrival step to report.")
    ] = 10.0,
    backend: Annotated[Backend, typer.Option(help="Where the members run.")] = Backend.local,
    workers: Annotated[
        int | None,
        typer.Option(
            help="Threads (local) or CPUs of the local Ray; default every core.",
            show_default=False,
        ),
    ] = None,
    address: Annotated[
        str | None,
        typer.Option(
            help="Ray cluster to join (HOST:PORT or auto); without it a local Ray starts.",
            show_default=False,
        ),
    ] = None,
    chunk_size: Annotated[
        int | None,
        typer.Option(
            help="Members per Ray task; default about two tasks per CPU.", show_default=False
        ),
    ] = None,
    force: Force = False,
) -> None:
    """Run an ensemble of a spill scenario and write probability maps, NetCDF and a summary."""
    from kelvane_lab.scenarios import ensemble, ensemble_summary, write_ensemble_outputs

    with reported_errors():
        path = resolve_map(map_file)
        ranges = {
            name: parse_range(name, text)
            for name, text in (
                ("kw", kw_range),
                ("kc", kc_range),
                ("gamma", gamma_range),
                ("flow", flow_range),
            )
        }
        with ProgressBar("members") as bar:
            ds = ensemble(
                path,
                members=members,
                seed=seed,
                steps=steps,
                sources=parse_sources(source),
                number_of_sources=random_sources,
                dt=dt,
                kw=kw,
                kc=kc,
                gamma=gamma,
                flow=flow,
                cap=cap,
                fuel=fuel,
                triangular=triangular,
                kw_range=ranges["kw"],
                kc_range=ranges["kc"],
                gamma_range=ranges["gamma"],
                flow_range=ranges["flow"],
                jitter=jitter,
                arrival_percentile=arrival_percentile,
                backend=backend.value,
                workers=workers,
                address=address,
                chunk_size=chunk_size,
                progress=bar,
            )
        files = write_ensemble_outputs(ds, out_dir, force=force)
        print_summary(ensemble_summary(ds), files)


app.command("map")(map_command)
