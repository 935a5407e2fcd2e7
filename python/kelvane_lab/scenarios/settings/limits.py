"""What a run or an ensemble asks of the machine, checked before the first step.

A run keeps its snapshots in memory until it ends, and an ensemble steps every member: a value
typed one digit too long would otherwise run for hours and then fail, or exhaust the memory.
The bounds here are documented in docs/cli.md ("Limits"):

- a run (or each member) takes at most ``MAX_STEPS`` steps;
- an ensemble has at most ``MAX_MEMBERS`` members and steps them at most ``MAX_ENSEMBLE_STEPS``
  steps in all;
- a scenario has at most ``MAX_SOURCES`` sources;
- what a run keeps (its snapshots and its particles) must fit in the machine's memory.
"""

from __future__ import annotations

import os

from kelvane_lab.scenarios.settings.declarations import ScenarioError
from kelvane_lab.scenarios.settings.options import MAX_ENSEMBLE_STEPS, MAX_MEMBERS, MAX_STEPS
from kelvane_lab.scenarios.settings.scenario import MAX_SOURCES, Scenario

__all__ = [
    "MAX_ENSEMBLE_STEPS",
    "MAX_MEMBERS",
    "MAX_SOURCES",
    "MAX_STEPS",
    "check_ensemble_memory",
    "check_ensemble_steps",
    "check_run_memory",
    "particles_at_most",
    "physical_memory",
]

# Bytes a snapshot keeps per cell (particle count int32, smoothed density float64) and per
# particle (row and column float64, and an identity of 5 bytes on forcing); the Dataset made
# at the end holds a second copy.
_CELL_BYTES = 12
_PARTICLE_BYTES = 21
# Bytes the simulator holds per particle: its position, its identity and the step's scratch.
_SIMULATOR_PARTICLE_BYTES = 64


def physical_memory() -> int | None:
    """The machine's memory in bytes, or None where the system does not say."""
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError, AttributeError):
        return None


def particles_at_most(scenario: Scenario, steps: int, flow: float) -> int:
    """An upper bound on the particles of a run: one on each source at the reset, then at most
    ``flow`` and one more per source and step, until the fuel runs out."""
    sources = scenario.source_count()
    emitted = sources * steps * (max(flow, 0.0) + 1.0)
    return sources + int(min(float(scenario.fuel), emitted))


def _size(count: float) -> str:
    for unit, scale in (("TB", 1e12), ("GB", 1e9), ("MB", 1e6)):
        if count >= scale:
            return f"{count / scale:,.1f} {unit}"
    return f"{count / 1e3:,.1f} kB"


def check_run_memory(shape: tuple[int, int], steps: int, every: int, particles: int) -> None:
    """Refuses a run whose snapshots and particles would not fit in the machine's memory."""
    memory = physical_memory()
    if memory is None:
        return
    rows, cols = shape
    snapshots = steps // every + 2
    per_snapshot = rows * cols * _CELL_BYTES + particles * _PARTICLE_BYTES
    needed = 2 * snapshots * per_snapshot + particles * _SIMULATOR_PARTICLE_BYTES
    if needed <= memory:
        return
    raise ScenarioError.naming(
        "{steps} {steps_value} with {every} {every_value} keeps {snapshots} snapshots of "
        "{rows} x {cols} cells and up to {particles} particles, about {needed}, more than this "
        "machine's {memory} of memory: take fewer snapshots (a larger {every}), fewer steps "
        "or less {fuel}",
        steps_value=steps,
        every_value=every,
        snapshots=f"{snapshots:,}",
        rows=rows,
        cols=cols,
        particles=f"{particles:,}",
        needed=_size(needed),
        memory=_size(memory),
    )


def check_ensemble_steps(members: int, steps: int) -> None:
    """Refuses an ensemble that would step its members more than ``MAX_ENSEMBLE_STEPS`` in all."""
    if members * steps > MAX_ENSEMBLE_STEPS:
        raise ScenarioError.naming(
            "{members} {members_value} with {steps} {steps_value} make {total} steps in all, more "
            "than the {limit} an ensemble takes: fewer members or fewer steps",
            members_value=members,
            steps_value=steps,
            total=f"{members * steps:,}",
            limit=f"{MAX_ENSEMBLE_STEPS:,}",
        )


def check_ensemble_memory(workers: int, particles: int) -> None:
    """Refuses an ensemble whose members, stepped ``workers`` at a time, would not fit in the
    machine's memory."""
    memory = physical_memory()
    needed = workers * particles * _SIMULATOR_PARTICLE_BYTES
    if memory is None or needed <= memory:
        return
    raise ScenarioError.naming(
        "{workers_value} members at a time of up to {particles} particles each need about "
        "{needed}, more than this machine's {memory} of memory: less {fuel} or fewer {workers}",
        workers_value=workers,
        particles=f"{particles:,}",
        needed=_size(needed),
        memory=_size(memory),
    )
