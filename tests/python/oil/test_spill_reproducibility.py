"""An oil spill's history is defined bit for bit: the same seed gives the same budget and oil
per particle, and an ensemble's oil arrays are the same on any number of workers."""

import numpy as np
import pytest
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import ensemble

from .spill_support import BESIDE_COAST, OIL, START, spill, write_forcing

OIL_VARIABLES = (
    "oil_released",
    "oil_afloat",
    "oil_evaporated",
    "oil_dispersed",
    "oil_stranded",
    "oil_left_map",
    "oil_surface_density",
    "oil_stranded_mass",
    "particle_mass",
)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return write_forcing(tmp_path_factory.mktemp("forcing"))


def test_the_same_seed_gives_the_same_spill(files):
    one = spill(files, sources=[BESIDE_COAST], refloat_half_life=0.5)
    two = spill(files, sources=[BESIDE_COAST], refloat_half_life=0.5)
    other = spill(files, sources=[BESIDE_COAST], refloat_half_life=0.5, seed=4)
    for name in OIL_VARIABLES:
        np.testing.assert_array_equal(one[name].values, two[name].values, err_msg=name)
    assert not np.array_equal(one["oil_stranded"].values, other["oil_stranded"].values)


def test_an_oil_ensemble_is_the_same_on_any_number_of_workers(files):
    def members(workers):
        return ensemble(
            bundled_map_path("saronic_gulf"),
            **files,
            sources=[BESIDE_COAST],
            start=START,
            duration="3h",
            step="15min",
            members=4,
            seed=11,
            workers=workers,
            oil=OIL,
            amount="50t",
            particles=200,
            refloat_half_life=0.5,
        )

    one, three = members(1), members(3)
    names = [n for n in one.data_vars if "oil" in str(n)]
    assert "coast_oil_expected" in names
    assert one["coast_oil_expected"].values.sum() > 0
    for name in names:
        np.testing.assert_array_equal(one[name].values, three[name].values, err_msg=name)
