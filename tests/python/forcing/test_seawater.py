"""Sea-water density by the UNESCO 1981 one-atmosphere equation of state."""

import numpy as np
import pytest
from kelvane_lab.forcing.seawater import KELVIN, water_density


# The check values of the one-atmosphere equation (UNESCO technical papers in marine science 44).
@pytest.mark.parametrize(
    ("celsius", "salinity", "density"),
    [(5.0, 0.0, 999.96675), (5.0, 35.0, 1027.67547), (25.0, 0.0, 997.04796),
     (25.0, 35.0, 1023.34306)],
)  # fmt: skip
def test_density_matches_the_published_check_values(celsius, salinity, density):
    assert float(water_density(celsius + KELVIN, salinity)) == pytest.approx(density, abs=1e-5)


def test_density_broadcasts_and_keeps_nan():
    temperature = np.array([[278.15, np.nan], [298.15, 298.15]])
    result = water_density(temperature, np.array([35.0, 0.0]))
    assert result.shape == (2, 2)
    assert np.isnan(result[0, 1])
    np.testing.assert_allclose(result[1], [1023.34306, 997.04796], atol=1e-5)
