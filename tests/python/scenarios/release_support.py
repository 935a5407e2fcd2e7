"""Releases on the bundled Saronic Gulf map: its georeference, positions in cell coordinates
as longitude and latitude, GeoJSON features and a run on still water that keeps every particle
where it starts."""

import json

import numpy as np
from kelvane_lab.maps import bundled_map_path, load_map
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.scenarios import run

MAP = bundled_map_path("saronic_gulf")
CODES = load_map(MAP)
GEOREF = load_georef(MAP, CODES.shape)
START = "2026-03-01T00:00"
# Open water for 7 rows around row 72 and 20 columns east of column 140.
ROW, COL = 72, 141


def lonlat(row: float, col: float) -> tuple[float, float]:
    """The longitude and latitude of a position in cell coordinates."""
    return GEOREF.west + col * GEOREF.lon_step, GEOREF.north - row * GEOREF.lat_step


def rectangle(row0, col0, row1, col1):
    """A GeoJSON polygon over cell coordinates rows row0..row1, columns col0..col1."""
    corners = [lonlat(row0, col0), lonlat(row0, col1), lonlat(row1, col1), lonlat(row1, col0)]
    return {"type": "Polygon", "coordinates": [[*map(list, corners), list(corners[0])]]}


def write_features(path, *features):
    path.write_text(json.dumps({"type": "FeatureCollection", "features": list(features)}))
    return str(path)


def feature(geometry, **properties):
    return {"type": "Feature", "properties": properties, "geometry": geometry}


def released(currents, **settings):
    base = {
        "start": START,
        "duration": "4h",
        "step": "30min",
        "diffusivity": 0.0,
        "every": 1,
        "cap": 10_000,
    }
    return run(MAP, currents=currents, **{**base, **settings})


def present(ds, step):
    """(rows, cols) of the particles in the sea at snapshot ``step``."""
    rows = ds["particle_row"].isel(step=step).values
    cols = ds["particle_col"].isel(step=step).values
    keep = np.isfinite(rows)
    return rows[keep], cols[keep]


def cell_counts(ds, step):
    rows, cols = present(ds, step)
    cells, counts = np.unique(
        np.stack([np.floor(rows), np.floor(cols)]).astype(int), axis=1, return_counts=True
    )
    return {(int(r), int(c)): int(n) for (r, c), n in zip(cells.T, counts, strict=True)}
