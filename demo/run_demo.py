"""Run a contamination spill on a real coastline and draw the result.

The bundled map (``saronic_gulf`` of kelvane_lab.maps, made by demo/make_map.py) is the Saronic
Gulf off Piraeus with the western Cyclades, about 0.93 km per cell. Three sources leak off
Piraeus, south of Salamis and off Cape Sounion; the particles drift with the current and the
wind, disperse, stay off the land and leave the map at its edges. At the end the script prints a
summary and writes a PNG with the map, the smoothed density, the particles and the sources.

It is ``kelvane run`` cut down to one picture: the same settings and options (``--help``), the
same run and the same drawing of the final state. Needs the analysis extra; no network.
"""

from __future__ import annotations

from pathlib import Path
from typing import Annotated, Any

import numpy as np
import typer
from kelvane_lab.cli.app import ProgressBar, reported_errors
from kelvane_lab.cli.options import settings_command
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import RUN_SETTINGS, run
from kelvane_lab.scenarios.outputs.plotting import draw_final_state

DEFAULT_MAP = bundled_map_path("saronic_gulf")
DEFAULT_OUTPUT = Path(__file__).resolve().parents[1] / "demo-output" / "demo.png"
# Water cells of the bundled map, each at least 60 cells from the map's edge: off Piraeus,
# south of Salamis and off Cape Sounion.
DEFAULT_SOURCES = [(64, 84), (72, 72), (100, 118)]


class EmissionSchedule:
    """Mirrors the simulator's emission rule to know how many particles the sources emit.

    All sources share one single-precision accumulator. Each step, each source in turn (while
    fuel remains) adds `flow` to it and then emits one particle per unit while accumulator * dt
    is above 1 and fuel remains, each emission taking 1 from the accumulator and 1 from the fuel.
    This holds as long as no spawn falls outside the map, which cannot happen for a source that
    lies more than 2 * |gamma| cells inside the map's edge.
    """

    def __init__(self, sources: int, dt: float, flow: float, fuel: int) -> None:
        self.sources = sources
        self.dt = dt
        self.flow = flow
        self.fuel = fuel
        self.accumulator = np.float32(0.0)

    def step(self) -> int:
        emitted = 0
        for _ in range(self.sources):
            if self.fuel <= 0:
                break
            self.accumulator = np.float32(float(self.accumulator) + self.flow)
            while float(self.accumulator) * self.dt > 1.0 and self.fuel > 0:
                self.accumulator = np.float32(self.accumulator - np.float32(1.0))
                self.fuel -= 1
                emitted += 1
        return emitted


def spawns_stay_inside(sources, shape: tuple[int, int], gamma: float) -> bool:
    reach = 2.0 * abs(gamma)
    return all(
        p - reach > -1.0 and p + reach < size
        for source in sources
        for p, size in zip(source, shape, strict=True)
    )


app = typer.Typer(add_completion=False, pretty_exceptions_enable=False, rich_markup_mode=None)


@app.command()
@settings_command(RUN_SETTINGS, guard=reported_errors)
def demo(
    map_file: Annotated[
        Path, typer.Option("--map", help="Map file (1 = water); default the bundled map.")
    ] = DEFAULT_MAP,
    output: Annotated[Path, typer.Option(help="PNG file to write.")] = DEFAULT_OUTPUT,
    *,
    settings: dict[str, Any],
) -> None:
    """Simulate a contamination spill on a map and draw it (without --source: the three
    sources of the bundled map)."""
    # The settings given on the command line go to the run; the summary reads the others at
    # their defaults.
    given = settings
    settings = {item.name: item.default for item in RUN_SETTINGS} | given
    sources = settings["sources"] or DEFAULT_SOURCES
    steps, dt, flow, fuel = (settings[name] for name in ("steps", "dt", "flow", "fuel"))
    with reported_errors():
        with ProgressBar("steps") as bar:
            ds = run(map_file, progress=bar, **{**given, "sources": sources})
        output.parent.mkdir(parents=True, exist_ok=True)
        draw_final_state(ds, output)

    schedule = EmissionSchedule(len(sources), dt, flow, fuel)
    emitted = sum(schedule.step() for _ in range(steps))
    last = ds.isel(step=-1)
    in_flight = int(last["particles"])
    counts = last["particle_count"].values
    water = int((ds["cell_code"].values == 1).sum())
    contaminated = int((counts > 0).sum())
    rate = float(ds.attrs["steps_per_second"])
    exact = spawns_stay_inside(sources, counts.shape, settings["gamma"])
    note = "" if exact else " (approximate: a source lies within reach of the map's edge)"
    rows, cols = counts.shape
    print(f"area: {ds.attrs['title'].split(':')[0]}, {rows} x {cols} cells, {water} water")
    print(f"sources: {len(sources)} at {' '.join(f'({r},{c})' for r, c in sources)}")
    print(f"steps: {steps} in {steps / rate if rate else 0.0:.3f} s ({rate:.0f} steps/s)")
    print(f"particles placed at the sources: {len(sources)}")
    print(f"particles emitted: {emitted} of fuel {fuel}{note}")
    print(f"particles that left the map: {len(sources) + emitted - in_flight}{note}")
    print(f"particles in flight: {in_flight}")
    print(f"cells contaminated: {contaminated} ({contaminated / max(water, 1):.1%} of the water)")
    print(f"most particles in one cell: {int(counts.max(initial=0))} (cap {settings['cap']})")
    print(f"simulator messages: {ds.attrs['simulator_messages']}")
    print(f"image: {output}")


if __name__ == "__main__":
    app()
