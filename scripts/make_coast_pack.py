"""Builds the pack of real coastline crops that the benchmark's Coast level plays:
``python/kelvane_lab/maps/coast_pack.npz``.

    .venv/bin/python scripts/make_coast_pack.py   # needs the analysis extra (global-land-mask)

Each crop is 64 x 64 cells of 1/120 degree of latitude by (1/120 degree) / cos(latitude) of
longitude (about 0.93 km square), sampled from the global land mask (GLOBE, 30 arc-seconds) at
the cell centres, north up. The crops start every 32 cells across each region's box, from its
north-west corner (neighbours overlap by half). A crop is kept when its land share lies in
15..60 %; its water outside the largest 4-connected sea is then filled in as land (the sources
and the drones are always in one sea), and it is kept if at least 35 % of it is still water. At
most 300 crops a region, spread evenly over those that qualify.

The regions are split into a train set and a test set that lie on different coasts, far apart,
so that no test map shares a coastline with a training map. The pack stores each map bit-packed
(512 bytes), with its region and the latitude and longitude of its north-west corner.
"""

import math
from pathlib import Path

import numpy as np
from global_land_mask import globe
from scipy import ndimage

SIZE = 64
CELL = 1 / 120
LAND_SHARE = (0.15, 0.60)
LEAST_WATER = 0.35
PER_REGION = 300
# Crops start every STRIDE cells: neighbours within a region overlap by half.
STRIDE = SIZE // 2
OUT = Path(__file__).resolve().parents[1] / "python" / "kelvane_lab" / "maps" / "coast_pack.npz"

# (north, south, west, east) in degrees.
REGIONS = {
    "train": {
        "western_mediterranean": (44.0, 36.0, -6.0, 10.0),
        "north_sea": (56.0, 50.0, -4.0, 9.0),
        "baltic": (60.0, 54.0, 12.0, 30.0),
        "caribbean": (23.0, 10.0, -88.0, -60.0),
        "japan": (42.0, 30.0, 128.0, 142.0),
        "southeast_asia": (10.0, -10.0, 95.0, 125.0),
        "us_east_coast": (45.0, 25.0, -82.0, -65.0),
        "eastern_australia": (-15.0, -40.0, 145.0, 155.0),
    },
    "test": {
        "norway": (71.0, 62.0, 4.0, 16.0),
        "chile": (-30.0, -50.0, -76.0, -70.0),
        "red_sea": (28.0, 12.0, 32.0, 44.0),
        "pacific_northwest": (52.0, 42.0, -128.0, -122.0),
        "new_zealand": (-34.0, -47.0, 166.0, 179.0),
    },
}


def crop(north, west):
    """The cell codes of the crop whose north-west corner is (north, west), 1 water, 0 land."""
    lon_step = CELL / math.cos(math.radians(north - SIZE * CELL / 2))
    lats = north - (np.arange(SIZE) + 0.5) * CELL
    lons = west + (np.arange(SIZE) + 0.5) * lon_step
    lon_grid, lat_grid = np.meshgrid(lons, lats)
    return np.where(globe.is_land(lat_grid, lon_grid), 0, 1).astype(np.uint8), lon_step


def one_sea(water):
    """``water`` with every cell outside its largest 4-connected sea made land."""
    labels, count = ndimage.label(water)
    if count == 0:
        return water
    sizes = np.bincount(labels.ravel())[1:]
    return (labels == 1 + int(np.argmax(sizes))).astype(np.uint8)


def region_crops(box):
    north, south, west, east = box
    found = []
    top = north
    while top - SIZE * CELL >= south:
        left = west
        while True:
            water, lon_step = crop(top, left)
            if left + SIZE * lon_step > east:
                break
            land = 1.0 - water.mean()
            if LAND_SHARE[0] <= land <= LAND_SHARE[1]:
                sea = one_sea(water)
                if sea.mean() >= LEAST_WATER:
                    found.append((sea, top, left))
            left += STRIDE * lon_step
        top -= STRIDE * CELL
    if len(found) > PER_REGION:
        keep = np.linspace(0, len(found) - 1, PER_REGION).round().astype(int)
        found = [found[k] for k in keep]
    return found


def main():
    arrays = {}
    for split, regions in REGIONS.items():
        maps, names, corners = [], [], []
        for name, box in regions.items():
            crops = region_crops(box)
            print(f"{split:5} {name:24} {len(crops):4} crops")
            for sea, top, left in crops:
                maps.append(np.packbits(sea.ravel()))
                names.append(name)
                corners.append((top, left))
        arrays[f"{split}_bits"] = np.stack(maps)
        arrays[f"{split}_region"] = np.array(names)
        arrays[f"{split}_corner"] = np.array(corners, dtype=np.float64)
    arrays["size"] = np.array(SIZE)
    np.savez_compressed(OUT, **arrays)
    print(f"wrote {OUT} ({OUT.stat().st_size / 1e6:.2f} MB)")


if __name__ == "__main__":
    main()
