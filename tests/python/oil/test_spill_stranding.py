"""Oil that reaches the coast stays there with its mass and refloats with the half-life asked
for; a coast capacity keeps the oil beyond it afloat; the trajectories say which particles are
stranded."""

import numpy as np
import pytest

from .spill_support import BESIDE_COAST, spill, write_forcing


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return write_forcing(tmp_path_factory.mktemp("forcing"))


def test_stranded_oil_stays_without_refloating(files):
    ds = spill(files, sources=[BESIDE_COAST], refloat_half_life=1e6, every=1)
    stranded = ds["oil_stranded"].values
    assert stranded[-1] > 0
    # Oil on the coast neither weathers nor leaves: the stranded mass never falls.
    assert np.all(np.diff(stranded) >= 0)
    # It lies on coastal water cells, and the per-cell masses add up to the budget's.
    per_cell = ds["oil_stranded_mass"].values[-1]
    assert per_cell.sum() == pytest.approx(stranded[-1], rel=1e-5)
    from kelvane_lab.scenarios.ensemble.reduction import coastal_cells

    coast = coastal_cells(ds["cell_code"].values == 1)
    assert per_cell[~coast].sum() == 0


def test_refloating_follows_the_half_life(files):
    """A shorter half-life holds less oil on the coast."""
    held = {
        hours: spill(files, sources=[BESIDE_COAST], refloat_half_life=hours)["oil_stranded"].values[
            -1
        ]
        for hours in (1e6, 2.0, 0.05)
    }
    assert held[1e6] > held[2.0] > held[0.05]


def test_a_coast_capacity_keeps_the_rest_afloat(files):
    ds = spill(files, sources=[BESIDE_COAST], refloat_half_life=1e6, coast_capacity=0.5)
    per_cell = ds["oil_stranded_mass"].values
    assert per_cell.max() <= 500.0 * (1 + 1e-6)
    assert ds["oil_stranded"].values[-1] > 0


def test_the_trajectories_mark_stranded_particles_with_their_oil(files):
    from kelvane_lab.scenarios.outputs.cf import TRAJECTORY_STATUS
    from kelvane_lab.scenarios.outputs.trajectories import trajectories

    ds = spill(files, sources=[BESIDE_COAST], refloat_half_life=1e6)
    tracks = trajectories(ds)
    status = tracks["status"].values[:, -1]
    mass = tracks["mass_oil"].values[:, -1]
    stranded = status == TRAJECTORY_STATUS["stranded"]
    assert stranded.any()
    assert float(mass[stranded].sum()) == pytest.approx(
        float(ds["oil_stranded"].values[-1]), rel=1e-5
    )
