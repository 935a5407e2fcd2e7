"""Sea water: the density of sea water at the surface from its temperature and salinity, and the
ranges of wave height, temperature and salinity that a forcing file's values or a run's
settings may take.

The density is that of the UNESCO 1981 one-atmosphere equation of state (EOS-80: Millero and
Poisson 1981, as given in Fofonoff and Millard 1983, UNESCO technical papers in marine science
44): the density of pure water (Bigg 1967)

    rho_w = 999.842594 + 6.793952e-2 t - 9.095290e-3 t^2 + 1.001685e-4 t^3
            - 1.120083e-6 t^4 + 6.536332e-9 t^5

plus the salinity terms

    rho = rho_w + (0.824493 - 4.0899e-3 t + 7.6438e-5 t^2 - 8.2467e-7 t^3 + 5.3875e-9 t^4) S
                + (-5.72466e-3 + 1.0227e-4 t - 1.6546e-6 t^2) S^1.5 + 4.8314e-4 S^2

in kg/m³, with ``t`` the temperature in °C and ``S`` the practical salinity. The equation is
fitted on IPTS-68 temperatures; an ITS-90 temperature (what models write) is taken as it is,
which changes the density by less than 0.002 kg/m³ over the ocean's temperatures. It holds for
salinities 0 to 42 and temperatures -2 to 40 °C.
"""

import numpy as np
from numpy.typing import ArrayLike

__all__ = [
    "KELVIN",
    "SALINITY_RANGE",
    "TEMPERATURE_RANGE",
    "WAVE_HEIGHT_LIMIT",
    "water_density",
]

#: 0 °C in kelvins.
KELVIN = 273.15
#: The highest significant wave height taken, m: above any measured (some 20 m); a higher
#: value is a fill marker or a packing fault.
WAVE_HEIGHT_LIMIT = 30.0
#: The sea-water temperatures taken, °C: sea water freezes above -2.5 °C and no sea is warmer
#: than some 37 °C at its surface.
TEMPERATURE_RANGE = (-3.0, 45.0)
#: The practical salinities taken (PSU): the open ocean holds some 32 to 41, hypersaline
#: lagoons more.
SALINITY_RANGE = (0.0, 50.0)

_PURE_WATER = (999.842594, 6.793952e-2, -9.095290e-3, 1.001685e-4, -1.120083e-6, 6.536332e-9)
_SALINITY = (0.824493, -4.0899e-3, 7.6438e-5, -8.2467e-7, 5.3875e-9)
_SALINITY_3_2 = (-5.72466e-3, 1.0227e-4, -1.6546e-6)
_SALINITY_2 = 4.8314e-4


def _polynomial(coefficients: tuple[float, ...], t: np.ndarray) -> np.ndarray:
    """``sum(c[k] * t**k)`` by Horner's rule."""
    result = np.full_like(t, coefficients[-1])
    for c in coefficients[-2::-1]:
        result = result * t + c
    return result


def water_density(temperature_k: ArrayLike, salinity_psu: ArrayLike) -> np.ndarray:
    """The density (kg/m³, float64) of sea water at one atmosphere of ``temperature_k``
    kelvins and practical salinity ``salinity_psu``, by the UNESCO 1981 equation of state
    (broadcast together; NaN where either is NaN)."""
    t = np.asarray(temperature_k, dtype=np.float64) - KELVIN
    s = np.asarray(salinity_psu, dtype=np.float64)
    t, s = np.broadcast_arrays(t, s)
    # sqrt of a negative salinity is NaN, as the density of one is.
    with np.errstate(invalid="ignore"):
        root = np.sqrt(s)
    density: np.ndarray = (
        _polynomial(_PURE_WATER, t)
        + _polynomial(_SALINITY, t) * s
        + _polynomial(_SALINITY_3_2, t) * s * root
        + _SALINITY_2 * s * s
    )
    return density
