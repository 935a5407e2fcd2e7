"""Amounts of oil: parsing, conversion between mass and volume, and refusals."""

import math

import pytest
from kelvane_lab.oil.amounts import Amount, parse_amount
from kelvane_lab.oil.errors import OilError

DENSITY = 850.0


@pytest.mark.parametrize(
    ("text", "kind", "mass_kg", "volume_m3"),
    [
        ("500t", "mass", 500e3, 500e3 / DENSITY),
        ("500 t", "mass", 500e3, 500e3 / DENSITY),
        ("2.5kg", "mass", 2.5, 2.5 / DENSITY),
        ("20m3", "volume", 20 * DENSITY, 20.0),
        ("20 m³", "volume", 20 * DENSITY, 20.0),
        ("1000l", "volume", DENSITY, 1.0),
        ("1000 L", "volume", DENSITY, 1.0),
        ("1e3bbl", "volume", 158.987294928 * DENSITY, 158.987294928),
        (".5 gal", "volume", 0.5 * 3.785411784e-3 * DENSITY, 0.5 * 3.785411784e-3),
        ("1e10t", "mass", 1e13, 1e13 / DENSITY),
    ],
)
def test_amounts_convert_between_mass_and_volume(text, kind, mass_kg, volume_m3):
    amount = parse_amount(text)
    assert amount.kind == kind
    assert math.isclose(amount.mass_kg(DENSITY), mass_kg, rel_tol=1e-12)
    assert math.isclose(amount.volume_m3(DENSITY), volume_m3, rel_tol=1e-12)


def test_an_amount_keeps_its_number_and_unit():
    assert parse_amount(" 1.5e3 bbl ") == Amount(value=1500.0, unit="bbl", kind="volume")


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("t", "does not start with a number"),
        ("", "does not start with a number"),
        ("5", "has no unit; known units: kg, t, m3"),
        ("5 xx", "unknown unit 'xx'; known units: kg, t, m3, m³, l, L, bbl, gal"),
        ("5 tons", "unknown unit 'tons'"),
        ("0kg", "must be positive"),
        ("-1t", "must be positive"),
        ("inf t", "is not a finite number"),
        ("nan kg", "is not a finite number"),
        ("2e10t", "above the largest amount taken, 1e10 t"),
        ("1e11 m3", "above the largest amount taken, 1e10 m3"),
    ],
)
def test_bad_amounts_are_refused_in_one_line_naming_the_option(text, message):
    with pytest.raises(OilError, match=r"^--amount ") as error:
        parse_amount(text)
    assert message in str(error.value)
    assert "\n" not in str(error.value)


@pytest.mark.parametrize("density", [0.0, -1.0, math.nan, math.inf])
def test_a_conversion_at_a_density_that_cannot_be_right_is_refused(density):
    with pytest.raises(OilError, match=r"density"):
        parse_amount("20m3").mass_kg(density)
