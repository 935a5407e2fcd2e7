"""Amounts of oil spilled, as given on the command line (``--amount 500t``, ``--amount 20m3``,
``--amount 1000bbl``): a mass or a volume, turned into the other through the oil's density."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from typing import Literal

from kelvane_lab.oil.errors import OilError

__all__ = ["MASS_UNITS", "MAX_MASS_KG", "VOLUME_UNITS", "Amount", "parse_amount"]

# Kilograms per unit.
MASS_UNITS: dict[str, float] = {"kg": 1.0, "t": 1000.0}
# Cubic metres per unit: the US oil barrel is 42 US gallons, the US gallon 231 cubic inches.
US_GALLON_M3 = 231 * 0.0254**3
VOLUME_UNITS: dict[str, float] = {
    "m3": 1.0,
    "m³": 1.0,
    "l": 1e-3,
    "L": 1e-3,
    "bbl": 42 * US_GALLON_M3,
    "gal": US_GALLON_M3,
}
# The largest amount taken: 1e10 tonnes, far above any spill (the largest known are of the
# order of 1e6 t); a volume is held to the same mass at the density of water.
MAX_MASS_KG = 1e13
MAX_VOLUME_M3 = MAX_MASS_KG / 1000.0

# A number (decimal, with an exponent or not, or inf/nan, refused later with their own message)
# and what follows it, the unit.
_AMOUNT = re.compile(
    r"\s*(?P<number>[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan))"
    r"\s*(?P<unit>.*?)\s*$",
    re.IGNORECASE,
)


@dataclass(frozen=True)
class Amount:
    """An amount of oil: ``value`` in ``unit``, a mass (kg, t) or a volume (m3, l, bbl, gal)."""

    value: float
    unit: str
    kind: Literal["mass", "volume"]

    def mass_kg(self, density: float) -> float:
        """The mass in kilograms, a volume weighed at ``density`` (kg/m³)."""
        if self.kind == "mass":
            return self.value * MASS_UNITS[self.unit]
        return self.value * VOLUME_UNITS[self.unit] * _checked_density(density)

    def volume_m3(self, density: float) -> float:
        """The volume in cubic metres, a mass taken at ``density`` (kg/m³)."""
        if self.kind == "volume":
            return self.value * VOLUME_UNITS[self.unit]
        return self.value * MASS_UNITS[self.unit] / _checked_density(density)


def _checked_density(density: float) -> float:
    if not (math.isfinite(density) and density > 0):
        raise OilError(f"density must be a positive number of kg/m3, not {density!r}")
    return float(density)


def _known_units() -> str:
    return ", ".join([*MASS_UNITS, *VOLUME_UNITS])


def parse_amount(text: str) -> Amount:
    """The amount written ``text``: a number and a unit, with or without a space between them
    (``500t``, ``20 m3``, ``1.5e3 bbl``). Refuses, with an :class:`OilError` naming
    ``--amount``, a missing number or unit, an unknown unit, a number that is not finite, zero or
    negative, and an amount above 1e10 t (or a volume above 1e10 m³)."""
    match = _AMOUNT.fullmatch(text)
    if match is None:
        raise OilError(
            f"--amount {text!r} does not start with a number; write a number and a unit, such "
            "as 500t or 20m3"
        )
    value, unit = float(match["number"]), match["unit"]
    if not unit:
        raise OilError(f"--amount {text!r} has no unit; known units: {_known_units()}")
    if unit in MASS_UNITS:
        kind: Literal["mass", "volume"] = "mass"
        size, limit, limit_text = value * MASS_UNITS[unit], MAX_MASS_KG, "1e10 t"
    elif unit in VOLUME_UNITS:
        kind = "volume"
        size, limit, limit_text = value * VOLUME_UNITS[unit], MAX_VOLUME_M3, "1e10 m3"
    else:
        raise OilError(f"--amount {text!r}: unknown unit {unit!r}; known units: {_known_units()}")
    if not math.isfinite(value):
        raise OilError(f"--amount {text!r} is not a finite number")
    if value <= 0:
        raise OilError(f"--amount {text!r} must be positive")
    if size > limit:
        raise OilError(f"--amount {text!r} is above the largest amount taken, {limit_text}")
    return Amount(value=value, unit=unit, kind=kind)
