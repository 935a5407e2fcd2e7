"""The sample files over the bundled Saronic Gulf map that the docs and demos use."""

import sys
from collections.abc import Sequence
from pathlib import Path

from kelvane_lab.forcing.samples.fields import Box, StrPath
from kelvane_lab.forcing.samples.regional import (
    SAMPLE_RECORDS,
    SAMPLE_START,
    sample_stokes,
    write_forcing_samples,
    write_wave_samples,
)

__all__ = [
    "SAMPLE_RECORDS",
    "SAMPLE_START",
    "main",
    "saronic_box",
    "write_saronic_samples",
    "write_saronic_wave_samples",
]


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
    ``water_temp`` and ``salinity``): 25.5 °C at 37.8° N, a degree warmer per degree south;
    38.6 PSU at 23.4° E, 0.2 saltier per degree east."""
    return write_forcing_samples(outdir, saronic_box(), reference=(37.8, 23.4))


def write_saronic_wave_samples(outdir: StrPath, *, stokes: bool = False) -> list[Path]:
    """Writes the significant wave height of each wave product over the Saronic Gulf map for
    48 hours (Copernicus Marine, ERA5 and WAVEWATCH III, in this order), rising and falling
    with the daily breeze of the winds: 0.6 + 0.3 sin(2 pi h / 24) m at hour h; with ``stokes``
    the surface Stokes drift too (``regional.sample_stokes``); their paths."""
    return write_wave_samples(outdir, saronic_box(), stokes=sample_stokes if stokes else None)


def main(argv: Sequence[str] | None = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: python -m kelvane_lab.forcing.samples OUTDIR", file=sys.stderr)
        return 2
    waves = write_saronic_wave_samples(args[0], stokes=True)
    for path in [*write_saronic_samples(args[0]), *waves]:
        print(f"{path}  {path.stat().st_size} bytes")
    return 0
