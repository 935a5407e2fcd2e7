"""A spill's settings made into what its simulators share (``SpillSetup``): the oil record
found and filled, the amount in kilograms and cubic metres, the release's steps, the map's cell
areas and coast, and the sea the oil weathers in."""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING

import numpy as np

from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.maps.coast import coastal_cells
from kelvane_lab.maps.georef import Georef
from kelvane_lab.oil.spill import Environment, SpillSetup

if TYPE_CHECKING:
    from kelvane_lab.scenarios.settings.oil import OilOptions

__all__ = ["cell_areas", "spill_setup"]

SECONDS_PER_HOUR = 3600.0


def cell_areas(georef: Georef) -> np.ndarray:
    """The area of every cell of the map, m² (rows, cols)."""
    height, width = cell_sizes(georef)
    return np.ascontiguousarray(
        np.broadcast_to(height * width[:, np.newaxis], (georef.rows, georef.cols))
    )


def spill_setup(
    options: OilOptions,
    *,
    codes: np.ndarray,
    georef: Georef,
    sources: int,
    step: float,
    duration: float,
    environment: Callable[[object], Environment],
) -> SpillSetup:
    """The spill of ``options`` on a map of ``codes``, from ``sources`` sources, in a run of
    ``duration`` seconds in steps of ``step``; ``environment(properties)`` gives the sea it
    weathers in. Raises ScenarioError naming the setting at fault."""
    from kelvane_lab.oil.amounts import parse_amount
    from kelvane_lab.oil.errors import OilError
    from kelvane_lab.oil.records import find_oil

    # Imported here: the scenarios package imports this module.
    from kelvane_lab.scenarios.settings.declarations import ScenarioError
    from kelvane_lab.scenarios.settings.forcing import seconds
    from kelvane_lab.scenarios.settings.oil import processes_of

    assert options.oil is not None
    assert options.amount is not None
    try:
        properties = find_oil(options.oil).properties()
    except OilError as error:
        raise ScenarioError.naming("{oil}: {problem}", problem=str(error)) from None
    try:
        amount = parse_amount(options.amount)
    except OilError as error:
        raise ScenarioError.naming("{amount}: {problem}", problem=str(error)) from None
    mass = amount.mass_kg(properties.density)
    volume = amount.volume_m3(properties.density)
    if options.particles < sources:
        raise ScenarioError.naming(
            "{particles} is {count}, fewer than the {sources} sources (each releases at least "
            "one particle)",
            count=options.particles,
            sources=sources,
        )
    release_steps = 1
    if options.release_duration is not None:
        length = seconds(options.release_duration)
        if length > duration * (1 + 1e-9):
            raise ScenarioError.naming(
                "{release_duration} {length_text} is longer than the run's {duration} (the "
                "release would end after the run)",
                length_text=options.release_duration,
            )
        release_steps = max(1, round(length / step))
    water = np.asarray(codes) == 1
    capacity = None if options.coast_capacity is None else options.coast_capacity * 1e3
    return SpillSetup(
        properties=properties,
        amount_text=options.amount,
        mass=mass,
        volume=volume,
        particles=options.particles,
        release_steps=release_steps,
        step=step,
        sources=sources,
        processes=processes_of(options.weathering),
        terminal_thickness=options.terminal_thickness * 1e-6,
        refloat_half_life=options.refloat_half_life * SECONDS_PER_HOUR,
        coast_capacity=capacity,
        threshold=options.threshold * 1e-3,
        cell_area=cell_areas(georef),
        coastal=coastal_cells(water),
        environment=environment(properties),
    )
