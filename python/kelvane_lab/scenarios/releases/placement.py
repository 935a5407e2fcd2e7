"""A release's geometry put on the map's water cells.

The geometry, in longitude and latitude, is taken to the map's cell coordinates through its
georeference (``kelvane_lab.maps.georef``): a particle at (row, column) lies in the cell
(floor(row), floor(column)), row 0 at the northern edge. Then:

- points: each point is a place, its particles start on it;
- lines: each water cell a line crosses is a place, weighted by the length of the line inside
  it, its particles starting at that piece's centroid (its middle, when straight);
- polygons: each water cell a polygon covers is a place, weighted by the share of the cell
  inside the polygon (its area inside, in cell units), its particles starting at the cell's
  centre.

The parts of a line or a polygon on land or off the map are left out; one lying entirely there
is refused. A point on land moves to the centre of the nearest water cell within the snapping
distance, or is refused; a point off the map is refused.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from kelvane_lab.forcing.grid import METRES_PER_DEGREE
from kelvane_lab.maps.georef import Georef
from kelvane_lab.scenarios.settings.declarations import ScenarioError

__all__ = ["Places", "place"]


@dataclass(frozen=True)
class Places:
    """Where a release's particles start: positions (2, P) in cell coordinates, all on water
    cells, and the share of the release each takes (summing to 1)."""

    positions: np.ndarray
    weights: np.ndarray


def _to_cells(georef: Georef):
    def to_cells(coords: np.ndarray) -> np.ndarray:
        col = (coords[:, 0] - georef.west) / georef.lon_step
        row = (georef.north - coords[:, 1]) / georef.lat_step
        return np.column_stack([col, row])

    return to_cells


def _refuse(label: str, problem: str) -> ScenarioError:
    # ``problem`` is this module's own text, naming settings as {name}; the label is quoted.
    return ScenarioError.naming("{release} {label} " + problem, label=label)


def place(
    geometry: object, label: str, georef: Georef, water: np.ndarray, snap: float | None
) -> Places:
    """The places of a release of ``geometry`` (lon/lat) on a map whose water cells are
    ``water``; ``snap``: how far (m) a point on land may move to water, None for not at all.
    Raises ScenarioError naming the release."""
    import shapely

    # In cell units: x the column, y the row.
    cells = shapely.transform(geometry, _to_cells(georef))
    parts = list(shapely.get_parts(cells))
    polygons = [p for p in parts if p.geom_type in ("Polygon", "MultiPolygon")]
    lines = [p for p in parts if p.geom_type in ("LineString", "LinearRing", "MultiLineString")]
    if polygons:
        return _covered(shapely.union_all(polygons), label, water, by_area=True)
    if lines:
        return _covered(shapely.union_all(lines), label, water, by_area=False)
    points = [p for p in parts if p.geom_type == "Point"]
    if not points:
        raise _refuse(label, f"is a {geometry.geom_type} (a point, line or polygon is released)")  # type: ignore[attr-defined]
    positions = np.array(
        [_on_water(p.x, p.y, label, georef, water, snap) for p in points], dtype=np.float64
    ).T
    return Places(positions, np.full(len(points), 1.0 / len(points)))


def _on_water(
    x: float, y: float, label: str, georef: Georef, water: np.ndarray, snap: float | None
) -> tuple[float, float]:
    """(row, column) of a point at column ``x``, row ``y``: where it is on water, else the
    centre of the nearest water cell within ``snap`` metres."""
    rows, cols = water.shape
    if not (0 <= y < rows and 0 <= x < cols):
        raise _refuse(
            label,
            f"lies off the map ({georef.south:g} to {georef.north:g} N, "
            f"{georef.west:g} to {georef.east:g} E)",
        )
    row, col = int(y), int(x)
    if water[row, col]:
        return y, x
    if snap is None:
        raise _refuse(
            label,
            f"lies on land (cell {row},{col}); give {{release_snap}} to move "
            f"it to the nearest water cell",
        )
    # Distances from the point to every water cell's centre, in metres on the local plane.
    wet_rows, wet_cols = np.nonzero(water)
    if wet_rows.size == 0:
        raise _refuse(label, "lies on a map without water")
    lat = georef.north - y * georef.lat_step
    north = (wet_rows + 0.5 - y) * georef.lat_step * METRES_PER_DEGREE
    east = (wet_cols + 0.5 - x) * georef.lon_step * METRES_PER_DEGREE * math.cos(math.radians(lat))
    distance = np.hypot(north, east)
    nearest = int(np.argmin(distance))
    if distance[nearest] > snap:
        raise _refuse(
            label,
            f"lies on land (cell {row},{col}) and the nearest water cell is "
            f"{distance[nearest]:,.0f} m away, beyond {{release_snap}} {snap:,.0f} m",
        )
    return wet_rows[nearest] + 0.5, wet_cols[nearest] + 0.5


def _covered(shape: object, label: str, water: np.ndarray, *, by_area: bool) -> Places:
    """The water cells a polygon (``by_area``) or a line covers, each weighted by the area or
    the length of the shape inside it."""
    import shapely

    rows, cols = water.shape
    x0, y0, x1, y1 = shapely.bounds(shape)
    r0, r1 = max(math.floor(y0), 0), min(math.floor(y1) + 1, rows)
    c0, c1 = max(math.floor(x0), 0), min(math.floor(x1) + 1, cols)
    if r0 >= r1 or c0 >= c1:
        raise _refuse(label, "lies off the map")
    grid_rows, grid_cols = np.meshgrid(np.arange(r0, r1), np.arange(c0, c1), indexing="ij")
    rr, cc = grid_rows.ravel(), grid_cols.ravel()
    boxes = shapely.box(cc, rr, cc + 1.0, rr + 1.0)
    pieces = shapely.intersection(shape, boxes)
    measure = shapely.area(pieces) if by_area else shapely.length(pieces)
    inside = measure > 0
    if not inside.any():
        raise _refuse(label, "lies off the map")
    wet = inside & water[rr, cc]
    if not wet.any():
        raise _refuse(label, "lies entirely on land")
    rr, cc, measure, pieces = rr[wet], cc[wet], measure[wet], pieces[wet]
    if by_area:
        positions = np.vstack([rr + 0.5, cc + 0.5]).astype(np.float64)
    else:
        # The centroid of a piece of line in a cell lies in the cell (a convex set); one on the
        # cell's far edge is taken to the cell's centre.
        middle = shapely.centroid(pieces)
        x, y = shapely.get_x(middle), shapely.get_y(middle)
        bad = ~(np.isfinite(x) & np.isfinite(y)) | (np.floor(x) != cc) | (np.floor(y) != rr)
        x = np.where(bad, cc + 0.5, x)
        y = np.where(bad, rr + 0.5, y)
        positions = np.vstack([y, x]).astype(np.float64)
    return Places(positions, measure / measure.sum())
