"""The sample files over the bundled Saronic Gulf map that the docs and demos use."""

import sys
from collections.abc import Sequence
from pathlib import Path

import numpy as np

from kelvane_lab.forcing.samples.fields import Box, StrPath, latitude_shear
from kelvane_lab.forcing.samples.gridded import (
    write_cmems_currents,
    write_era5_winds,
    write_hycom_currents,
)

__all__ = ["SAMPLE_RECORDS", "SAMPLE_START", "main", "saronic_box", "write_saronic_samples"]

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
    """Writes one file of each product over the Saronic Gulf map for 48 hours; their paths."""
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

    return [
        write_cmems_currents(
            directory / "cmems_currents.nc", box, SAMPLE_START, SAMPLE_RECORDS, currents
        ),
        write_hycom_currents(
            directory / "hycom_currents.nc", box, SAMPLE_START, SAMPLE_RECORDS, currents
        ),
        write_era5_winds(directory / "era5_winds.nc", box, SAMPLE_START, SAMPLE_RECORDS, breeze),
    ]


def main(argv: Sequence[str] | None = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: python -m kelvane_lab.forcing.samples OUTDIR", file=sys.stderr)
        return 2
    for path in write_saronic_samples(args[0]):
        print(f"{path}  {path.stat().st_size} bytes")
    return 0
