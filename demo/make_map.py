"""Regenerate the bundled map saronic_gulf.csv of kelvane_lab.maps and its georeference.

The map covers the Saronic Gulf (Piraeus, Salamis, Aegina, Poros), the south of Attica with
Cape Sounion, the southern tip of Euboea, the east coast of the Argolid and the western
Cyclades (Kea, Kythnos, Serifos, Syros, ...): a busy shipping area with a complex coast and
many islands.

Grid:
  - 220 rows x 280 columns; row 0 is the northern edge, column 0 the western edge.
  - Rows are 30 arc-seconds (1/120 degree, about 0.93 km) apart in latitude, which is the native
    spacing of the land mask, so every row samples exactly one mask row.
  - Columns are 1/120 degree / cos(37.5 degrees) apart in longitude (about 0.0105 degree), so
    that cells are close to square (about 0.93 km x 0.93 km) at the centre latitude 37.5 N.
  - Cell (r, c) is sampled at its centre:
        latitude  = 38.45 - (r + 0.5) / 120
        longitude = 22.75 + (c + 0.5) * (1 / 120) / cos(37.5 degrees)
    The bounds are 38.45 N (north edge) to about 36.617 N (south edge) and 22.75 E (west edge)
    to about 25.69 E (east edge).
  - Water is 1 (visitable), land is 0.
  - saronic_gulf.georef.json beside the map holds these edges and steps.

The land mask is the one that the PyPI package global-land-mask ships (1 km GLOBE data, kept
inside the package, no network needed), sampled by kelvane_lab.maps.mapmaking as `kelvane map`
does it. The demo itself only reads the CSV file; this script is needed only to regenerate or
change the map, which kelvane_lab.maps bundles:

    pip install '.[analysis]'
    python demo/make_map.py
"""

import argparse
import math
from pathlib import Path

import numpy as np
from kelvane_lab.maps.georef import Georef, georef_path
from kelvane_lab.maps.mapmaking import land_mask_grid, write_map

NORTH = 38.45  # degrees north of the northern edge
WEST = 22.75  # degrees east of the western edge
ROWS = 220
COLUMNS = 280
LAT_STEP = 1.0 / 120.0  # 30 arc-seconds, the mask's own spacing
REFERENCE_LATITUDE = 37.5  # where cells are made square
LON_STEP = LAT_STEP / math.cos(math.radians(REFERENCE_LATITUDE))

GEOREF = Georef(
    north=NORTH, west=WEST, lat_step=LAT_STEP, lon_step=LON_STEP, rows=ROWS, cols=COLUMNS
)

# The one copy of the map: the package's bundled map, which the demo and `kelvane` use.
DEFAULT_OUTPUT = (
    Path(__file__).resolve().parents[1] / "python" / "kelvane_lab" / "maps" / "saronic_gulf.csv"
)


def make_grid() -> np.ndarray:
    """Return the map as an int32 array of shape (ROWS, COLUMNS): 1 water, 0 land."""
    return land_mask_grid(GEOREF)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT, help="map file to write")
    args = parser.parse_args()

    grid = make_grid()
    args.output.parent.mkdir(parents=True, exist_ok=True)
    write_map(args.output, grid, GEOREF, force=True)
    print(
        f"wrote {args.output} and {georef_path(args.output).name}: {ROWS} rows x {COLUMNS} "
        f"columns, {GEOREF.south:.4f}-{NORTH:.4f} N, {WEST:.4f}-{GEOREF.east:.4f} E, "
        f"{int(grid.sum())} water cells ({grid.mean():.0%})"
    )


if __name__ == "__main__":
    main()
