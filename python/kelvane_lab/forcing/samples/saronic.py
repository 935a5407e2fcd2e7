"""The sample files over the bundled Saronic Gulf map that the docs and demos use."""

import sys
from collections.abc import Sequence
from pathlib import Path

import numpy as np

from kelvane_lab.forcing.samples.fields import Box, StrPath, latitude_shear, linear_scalar
from kelvane_lab.forcing.samples.gridded import (
    write_cmems_currents,
    write_cmems_waves,
    write_era5_waves,
    write_era5_winds,
    write_hycom_currents,
    write_ww3_waves,
)

__all__ = [
    "SAMPLE_RECORDS",
    "SAMPLE_START",
    "main",
    "saronic_box",
    "write_saronic_samples",
    "write_saronic_wave_samples",
]

SAMPLE_START = "2024-07-01T00:00"
SAMPLE_RECORDS = 48


def saronic_box() -> Box:
    """(south, north, west, east) of the bundled Saronic Gulf map."""
    from kelvane_lab.maps import bundled_map_path, load_map
    from kelvane_lab.maps.georef import load_georef

    path = bundled_map_path("saronic_gulf")
    georef = load_georef(path, load_map(path).shape)
    if georef is None:
        raise ValueError(f"bundled map {str(path)!r} has no georeference")
    return georef.south, georef.north, georef.west, georef.east


def write_saronic_samples(outdir: StrPath) -> list[Path]:
    """Writes the currents and winds of each product over the Saronic Gulf map for 48 hours
    (Copernicus Marine, HYCOM and ERA5, in this order); their paths. The currents carry a
    summer sea's temperature and salinity (Copernicus Marine's ``thetao`` and ``so``, HYCOM's
    ``water_temp`` and ``salinity``)."""
    directory = Path(outdir)
    directory.mkdir(parents=True, exist_ok=True)
    box = saronic_box()
    south, north = box[0], box[1]
    middle = (south + north) / 2
    currents = latitude_shear(east_at=0.15, per_degree=-0.08, reference_lat=middle, north=0.05)

    def breeze(
        hours: np.ndarray, lat: np.ndarray, lon: np.ndarray
    ) -> tuple[np.ndarray, np.ndarray]:
        # A daily turning sea breeze over a steady northerly.
        angle = 2 * np.pi * hours / 24.0 + 0 * lat + 0 * lon
        return 3.0 * np.cos(angle), -5.0 + 3.0 * np.sin(angle)

    # 25.5 °C at 37.8° N, a degree warmer per degree south; 38.6 PSU at 23.4° E, 0.2 saltier
    # per degree east.
    temperature = linear_scalar(25.5 + 37.8, per_degree_lat=-1.0)
    salinity = linear_scalar(38.6 - 0.2 * 23.4, per_degree_lon=0.2)

    records = (SAMPLE_START, SAMPLE_RECORDS)
    return [
        write_cmems_currents(
            directory / "cmems_currents.nc",
            box,
            *records,
            currents,
            temperature=temperature,
            salinity=salinity,
        ),
        write_hycom_currents(
            directory / "hycom_currents.nc",
            box,
            *records,
            currents,
            temperature=temperature,
            salinity=salinity,
        ),
        write_era5_winds(directory / "era5_winds.nc", box, *records, breeze),
    ]


def write_saronic_wave_samples(outdir: StrPath) -> list[Path]:
    """Writes the significant wave height of each wave product over the Saronic Gulf map for
    48 hours (Copernicus Marine, ERA5 and WAVEWATCH III, in this order), rising and falling
    with the daily breeze of the winds: 0.6 + 0.3 sin(2 pi h / 24) m at hour h; their paths."""
    directory = Path(outdir)
    directory.mkdir(parents=True, exist_ok=True)
    box = saronic_box()

    def sea(hours: np.ndarray, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        value = 0.6 + 0.3 * np.sin(2 * np.pi * hours / 24.0) + 0 * lat + 0 * lon
        return np.asarray(value, dtype=np.float64)

    records = (SAMPLE_START, SAMPLE_RECORDS)
    return [
        write_cmems_waves(directory / "cmems_waves.nc", box, *records, sea),
        write_era5_waves(directory / "era5_waves.nc", box, *records, sea),
        write_ww3_waves(directory / "ww3_waves.nc", box, *records, sea),
    ]


def main(argv: Sequence[str] | None = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: python -m kelvane_lab.forcing.samples OUTDIR", file=sys.stderr)
        return 2
    for path in [*write_saronic_samples(args[0]), *write_saronic_wave_samples(args[0])]:
        print(f"{path}  {path.stat().st_size} bytes")
    return 0
