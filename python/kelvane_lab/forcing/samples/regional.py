"""The sample forcing over any box: one file of currents, winds and waves of each product,
for 48 hourly records, so that a run on forcing can be tried over any georeferenced map before
there are product files for it (``kelvane samples forcing --map FILE`` or ``--box S,N,W,E``).

The fields are those of the Saronic Gulf samples, centred on the box: currents sheared in
latitude about its middle (0.15 m/s east there, 0.05 m/s north), a daily turning sea breeze over
a steady northerly, a summer sea's temperature and salinity, a wave height rising and falling
with the breeze, and a surface Stokes drift of ``STOKES_SHARE`` of the breeze, in its direction
(the waves of a sea the wind has raised). A box wider than ``MOST_POINTS`` grid points of a
product's grid is written on a coarser grid, by a whole factor, so the files stay small.
"""

import math
from collections.abc import Callable
from pathlib import Path

import numpy as np

from kelvane_lab.forcing.samples.fields import (
    Box,
    Field,
    ScalarField,
    StrPath,
    latitude_shear,
    linear_scalar,
)
from kelvane_lab.forcing.samples.gridded import (
    write_cmems_currents,
    write_cmems_waves,
    write_era5_waves,
    write_era5_winds,
    write_hycom_currents,
    write_ww3_waves,
)

__all__ = [
    "MOST_POINTS",
    "SAMPLE_RECORDS",
    "SAMPLE_START",
    "STOKES_SHARE",
    "breeze",
    "sample_stokes",
    "write_forcing_samples",
    "write_wave_samples",
]

SAMPLE_START = "2024-07-01T00:00"
SAMPLE_RECORDS = 48
#: The Stokes drift of the samples as a share of the 10 m wind: some 1 % in a sea the wind has
#: raised.
STOKES_SHARE = 0.012
#: The most grid points along either axis of a sample file.
MOST_POINTS = 200
#: How far the sample temperature varies from the box's middle at most, °C.
TEMPERATURE_SPREAD = 5.0


def breeze(hours: np.ndarray, lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The sample winds: a daily turning sea breeze of 3 m/s over a steady 5 m/s northerly."""
    angle = 2 * np.pi * hours / 24.0 + 0 * lat + 0 * lon
    return 3.0 * np.cos(angle), -5.0 + 3.0 * np.sin(angle)


def sample_stokes(
    hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
) -> tuple[np.ndarray, np.ndarray]:
    """The sample surface Stokes drift: ``STOKES_SHARE`` of the breeze, in its direction."""
    east, north = breeze(hours, lat, lon)
    return STOKES_SHARE * east, STOKES_SHARE * north


def _sea(hours: np.ndarray, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
    # 0.6 + 0.3 sin(2 pi h / 24) m at hour h, with the daily breeze.
    value = 0.6 + 0.3 * np.sin(2 * np.pi * hours / 24.0) + 0 * lat + 0 * lon
    return np.asarray(value, dtype=np.float64)


def _step(box: Box, step: float) -> float:
    """``step``, or a whole multiple of it giving at most ``MOST_POINTS`` points over ``box``."""
    south, north, west, east = (float(v) for v in box)
    span = max(north - south, (east - west) % 360.0 or 360.0)
    return step * max(1, math.ceil(span / (MOST_POINTS * step)))


def _checked(box: Box) -> Box:
    south, north, west, east = (float(v) for v in box)
    if not all(math.isfinite(v) for v in (south, north, west, east)):
        raise ValueError(f"a box must be four finite numbers, got {box}")
    if not -90.0 <= south < north <= 90.0:
        raise ValueError(f"a box's south {south:g} must lie below its north {north:g}, in -90..90")
    if east <= west:
        # A box across the 180th meridian (as a map's georeference may give it).
        east += 360.0
    if not east - west <= 360.0:
        raise ValueError(f"a box's west {west:g} and east {east:g} span more than 360 degrees")
    return south, north, west, east


def write_forcing_samples(
    outdir: StrPath, box: Box, *, reference: tuple[float, float] | None = None
) -> list[Path]:
    """Writes the currents and winds of each product over ``box`` (south, north, west, east)
    for 48 hours (Copernicus Marine, HYCOM and ERA5, in this order); their paths. The currents
    carry a summer sea's temperature and salinity: 25.5 °C and 38.6 PSU at ``reference``
    (latitude, longitude; by default the box's middle), a degree warmer per degree south (less
    over a tall box, at most ``TEMPERATURE_SPREAD`` from it) and 0.2 saltier per degree east."""
    box = _checked(box)
    directory = Path(outdir)
    directory.mkdir(parents=True, exist_ok=True)
    south, north, west, east = box
    middle = (south + north) / 2
    lat0, lon0 = reference if reference is not None else (middle, (west + east) / 2)
    currents = latitude_shear(east_at=0.15, per_degree=-0.08, reference_lat=middle, north=0.05)
    per_degree = min(1.0, TEMPERATURE_SPREAD / max(north - lat0, lat0 - south, 1e-9))
    temperature = linear_scalar(25.5 + per_degree * lat0, per_degree_lat=-per_degree)
    salinity = linear_scalar(38.6 - 0.2 * lon0, per_degree_lon=0.2)
    records = (SAMPLE_START, SAMPLE_RECORDS)
    return [
        write_cmems_currents(
            directory / "cmems_currents.nc",
            box,
            *records,
            currents,
            temperature=temperature,
            salinity=salinity,
            step=_step(box, 1 / 24),
        ),
        write_hycom_currents(
            directory / "hycom_currents.nc",
            box,
            *records,
            currents,
            temperature=temperature,
            salinity=salinity,
            step=_step(box, 0.08),
        ),
        write_era5_winds(directory / "era5_winds.nc", box, *records, breeze, step=_step(box, 0.25)),
    ]


WaveWriter = Callable[..., Path]


def write_wave_samples(outdir: StrPath, box: Box, *, stokes: Field | None = None) -> list[Path]:
    """Writes the significant wave height of each wave product over ``box`` for 48 hours
    (Copernicus Marine, ERA5 and WAVEWATCH III, in this order), rising and falling with the
    daily breeze of the winds: 0.6 + 0.3 sin(2 pi h / 24) m at hour h; with ``stokes`` (for
    example ``sample_stokes``) the surface Stokes drift too, in each product's variables; their
    paths."""
    box = _checked(box)
    directory = Path(outdir)
    directory.mkdir(parents=True, exist_ok=True)
    records = (SAMPLE_START, SAMPLE_RECORDS)
    sea: ScalarField = _sea
    writers: tuple[tuple[str, WaveWriter, float], ...] = (
        ("cmems_waves.nc", write_cmems_waves, 1 / 12),
        ("era5_waves.nc", write_era5_waves, 0.5),
        ("ww3_waves.nc", write_ww3_waves, 0.5),
    )
    return [
        writer(directory / name, box, *records, sea, step=_step(box, step), stokes=stokes)
        for name, writer, step in writers
    ]
