"""The footprint of an oil spill is set by the oil, not by the particle count: the area oiled
above the threshold after 12 hours changes by less than 5 % when the particles double (500 t
of medium crude off Piraeus on the sample forcing; benchmarks/oil_footprint.py draws the whole
curve), while the cap of a plain run's particles made it grow with them."""

import itertools

import pytest
from kelvane_lab.forcing import samples
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.scenarios import run


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    paths = {p.name: str(p) for p in samples.write_saronic_samples(tmp_path_factory.mktemp("f"))}
    return {"currents": paths["cmems_currents.nc"], "winds": paths["era5_winds.nc"]}


def oiled_area(files, particles, seed):
    ds = run(
        bundled_map_path("saronic_gulf"),
        **files,
        sources=[(64, 84)],
        start="2024-07-01T00:00",
        duration="12h",
        step="10min",
        every=72,
        seed=seed,
        oil="GENERIC MEDIUM CRUDE",
        amount="500t",
        particles=particles,
    )
    return float(ds["oil_oiled_area"].values[-1])


def test_doubling_the_particles_changes_the_oiled_area_by_less_than_5_percent(files):
    # The mean over three seeds: one run's area also varies with its seed, by a few per cent.
    areas = [sum(oiled_area(files, n, seed) for seed in (1, 2, 3)) / 3 for n in (4000, 8000, 16000)]
    assert min(areas) > 0
    for fewer, more in itertools.pairwise(areas):
        assert abs(more - fewer) / more < 0.05, areas
