"""The mass budget of an oil spill closes: at every snapshot the oil afloat, evaporated,
dispersed, stranded and gone off the map adds up to the oil released, whichever processes run
and wherever the oil goes, and the amount released is the amount asked for."""

import numpy as np
import pytest

from .spill_support import BESIDE_COAST, NEAR_EDGE, budget_parts, spill, write_forcing


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return write_forcing(tmp_path_factory.mktemp("forcing"))


CASES = {
    "at once, every process": {},
    "over a window": {"release_duration": "3h"},
    "evaporation alone": {"weathering": "evaporation"},
    "emulsification alone": {"weathering": "emulsification"},
    "dispersion alone": {"weathering": "dispersion"},
    "spreading alone": {"weathering": "spreading"},
    "no weathering": {"weathering": "none"},
    "off the map": {"sources": [NEAR_EDGE]},
    "stranding, no refloat": {"sources": [BESIDE_COAST], "refloat_half_life": 1e6},
    "stranding and refloating": {"sources": [BESIDE_COAST], "refloat_half_life": 0.25},
    "coast capacity": {"sources": [BESIDE_COAST], "coast_capacity": 1.0},
    "two sources": {"sources": [BESIDE_COAST, NEAR_EDGE]},
}


@pytest.mark.parametrize("settings", CASES.values(), ids=CASES.keys())
def test_the_budget_adds_up_to_the_oil_released(files, settings):
    ds = spill(files, **settings)
    released = ds["oil_released"].values
    parts = budget_parts(ds)
    assert (parts >= 0).all()
    np.testing.assert_allclose(parts.sum(axis=1), released, rtol=1e-9, atol=0)
    # All of the amount is released by the end, and never more.
    assert released[-1] == pytest.approx(200e3, rel=1e-12)
    assert np.all(np.diff(released) >= 0)


def test_each_case_moves_oil_where_it_says(files):
    """The cases above are not vacuous: each sends oil into its part of the budget."""
    every = spill(files)
    assert every["oil_evaporated"].values[-1] > 0
    assert every["oil_dispersed"].values[-1] > 0
    assert every["oil_water_fraction"].values[-1] > 0
    none = spill(files, weathering="none")
    assert none["oil_evaporated"].values[-1] == none["oil_dispersed"].values[-1] == 0
    assert spill(files, sources=[NEAR_EDGE])["oil_left_map"].values[-1] > 0
    assert spill(files, sources=[BESIDE_COAST])["oil_stranded"].values[-1] > 0


def test_a_window_releases_the_amount_at_a_constant_rate(files):
    ds = spill(files, release_duration="3h", every=1)
    hours = (ds["time"].values - ds["time"].values[0]) / np.timedelta64(1, "h")
    released = ds["oil_released"].values
    inside = (hours > 0.5) & (hours < 2.5)
    # Linear in time inside the window, to a particle's mass.
    rate = np.polyfit(hours[inside], released[inside], 1)[0]
    assert rate == pytest.approx(200e3 / 3, rel=0.03)
    assert released[hours >= 3.25].min() == pytest.approx(200e3, rel=1e-12)


def test_the_budget_converges_as_the_particles_grow(files):
    """The particle count is a resolution: at 4 times the particles the weathered shares agree
    within 0.2 percentage points, and the split between afloat and stranded (which draws its
    refloating) within 3."""
    from .spill_support import BESIDE_COAST

    shares = []
    for particles in (300, 1200):
        ds = spill(files, sources=[BESIDE_COAST], particles=particles)
        shares.append(budget_parts(ds)[-1] / ds["oil_released"].values[-1])
    few, many = shares
    assert many[1] > 0.1  # evaporated
    assert many[3] > 0.05  # stranded
    assert abs(many[1:3] - few[1:3]).max() < 0.002, shares
    assert abs(many[[0, 3]] - few[[0, 3]]).max() < 0.03, shares
