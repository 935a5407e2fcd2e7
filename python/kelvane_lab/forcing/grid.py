"""Forcing on the map's grid: a product's records interpolated onto the map's cell centres
(bilinearly from a rectilinear grid, piecewise linearly over triangles from a curvilinear one),
and east/north velocities turned into drift along the rows and the columns.

The map's georeference (``kelvane_lab.maps.georef.Georef``) places cell (r, c) at the centre
latitude ``north - (r + 0.5) * lat_step`` and longitude ``west + (c + 0.5) * lon_step``; rows
run southwards. A cell is ``lat_step`` degrees of a meridian tall and ``lon_step`` degrees of
its parallel wide, on a sphere of the Earth's mean radius, so a northward velocity of ``n`` m/s
is ``-n / height`` rows per second and an eastward one of ``e`` m/s is ``e / width(row)``
columns per second.

Where the product has land (NaN) at some of the four source points around a cell centre, the
interpolation uses the others, with their weights renormalised; where all four are land, the
cell takes the value of the nearest valid source point (``land="nearest"``, the default) or
zero (``land="zero"``). The simulator never sees a NaN.

A curvilinear grid (2-D latitude and longitude, as NEMO and ROMS have them) is triangulated
(Delaunay, on a local plane of longitude scaled by the cosine of the map's middle latitude and
latitude); each cell centre takes the barycentric mean of the three source points of its
triangle, with the same land treatment: land vertices left out, the others' weights
renormalised, a triangle all of land filled by the nearest valid point or zero. The weights are
worked out once per grid and applied to every record as one sparse matrix product.

Longitudes are continuous: the source's are moved by whole turns onto the map's, so a map whose
box crosses the 180th meridian (its cell-centre longitudes going past 180) reads a product in
either longitude convention.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, TypeAlias

import numpy as np

from kelvane_lab.forcing.axes import unwrap_longitude
from kelvane_lab.forcing.coverage import space_shortfall
from kelvane_lab.maps.georef import Georef

if TYPE_CHECKING:
    from scipy import sparse

__all__ = [
    "LAND_TREATMENTS",
    "METRES_PER_DEGREE",
    "Bilinear",
    "Regridder",
    "Triangulated",
    "cell_sizes",
    "dispersion_for",
    "regridder",
    "to_drift",
]

#: Metres per degree of a great circle on a sphere of the Earth's mean radius (6,371,008.8 m).
METRES_PER_DEGREE = 2 * math.pi * 6_371_008.8 / 360
LAND_TREATMENTS = ("nearest", "zero")
#: Degrees by which a rectilinear grid may stop short of the outermost cell centres (rounding).
REACH_TOLERANCE = 1e-9


def cell_sizes(georef: Georef) -> tuple[float, np.ndarray]:
    """The height of every cell and the width of each row's cells, in metres."""
    height = georef.lat_step * METRES_PER_DEGREE
    width = georef.lon_step * METRES_PER_DEGREE * np.cos(np.radians(georef.latitudes()))
    return height, width


def to_drift(east: np.ndarray, north: np.ndarray, georef: Georef) -> tuple[np.ndarray, np.ndarray]:
    """East and north velocities in m/s on the map's cells, ``(..., rows, cols)``, as drift
    along the rows and the columns in cells per second."""
    height, width = cell_sizes(georef)
    return -np.asarray(north) / height, np.asarray(east) / width[:, np.newaxis]


def dispersion_for(diffusivity: float, dt: float, georef: Georef) -> float:
    """The simulator's dispersion scale (``gamma``, in cells) for a horizontal diffusivity in
    m²/s and a step of ``dt`` seconds.

    Each step adds ``gamma * w`` to both coordinates, ``w`` uniform on [-2, 2) with variance
    4/3, so a step's variance is ``gamma² * 4/3`` cells². A diffusivity K spreads particles by
    a variance of ``2 K dt`` m² per step along each axis, so ``gamma = sqrt(1.5 K dt) / size``
    with ``size`` the cell's size in metres: the geometric mean of its height and its width at
    the map's middle row (the two are close on a map of near-square cells, as ``kelvane map``
    makes them).
    """
    if not (math.isfinite(diffusivity) and diffusivity >= 0):
        raise ValueError(f"diffusivity must be a non-negative number of m²/s, got {diffusivity}")
    if not (math.isfinite(dt) and dt > 0):
        raise ValueError(f"the step must be a positive number of seconds, got {dt}")
    height, width = cell_sizes(georef)
    size = math.sqrt(height * float(width[width.size // 2]))
    return math.sqrt(1.5 * diffusivity * dt) / size


def continuous_longitudes(lon: np.ndarray, georef: Georef) -> np.ndarray:
    """``lon`` moved by whole turns into the 360 degrees centred on the map's middle longitude,
    where the map's cell centres lie continuously (those already there are left as they are)."""
    return unwrap_longitude(lon, (georef.west + georef.east) / 2)


def _centres_region(georef: Georef) -> tuple[float, float, float, float]:
    """(south, north, west, east) of the map's outermost cell centres: as far as the forcing
    must reach, the map's edges for its coverage."""
    lat, lon = georef.latitudes(), georef.longitudes()
    return float(lat.min()), float(lat.max()), float(lon.min()), float(lon.max())


def _bracket(source: np.ndarray, targets: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Lower indices, upper indices and upper weights of linear interpolation from the
    ascending ``source`` coordinates at ``targets``, all of which lie within them."""
    if source.size == 1:
        zeros = np.zeros(targets.size, dtype=np.intp)
        return zeros, zeros, np.zeros(targets.size)
    upper = np.clip(np.searchsorted(source, targets, side="right"), 1, source.size - 1)
    lower = upper - 1
    span = source[upper] - source[lower]
    weight = np.clip((targets - source[lower]) / span, 0.0, 1.0)
    return lower, upper, weight


@dataclass(frozen=True)
class Bilinear:
    """The bilinear interpolation from a product's regular grid (1-D ascending latitude and
    longitude) onto the cell centres of a map, worked out once and applied to every record."""

    rows: tuple[np.ndarray, np.ndarray, np.ndarray]  # lower, upper latitude index; weight
    cols: tuple[np.ndarray, np.ndarray, np.ndarray]  # lower, upper longitude index; weight
    source_lat: np.ndarray
    source_lon: np.ndarray
    target_lat: np.ndarray
    target_lon: np.ndarray
    land: str = "nearest"

    @classmethod
    def onto(
        cls, lat: np.ndarray, lon: np.ndarray, georef: Georef, *, land: str = "nearest"
    ) -> Bilinear:
        """The interpolation from the source coordinates onto the map of ``georef``.

        Raises ValueError when the map's cell centres reach outside the source grid (naming
        the side and by how many degrees, as ``kelvane_lab.forcing.coverage`` words it) or for
        an unknown land treatment.
        """
        if land not in LAND_TREATMENTS:
            raise ValueError(f"land must be one of {', '.join(LAND_TREATMENTS)}, got {land!r}")
        lat = np.asarray(lat, dtype=np.float64)
        lon = np.asarray(lon, dtype=np.float64)
        if lat.ndim != 1 or lon.ndim != 1 or not lat.size or not lon.size:
            raise ValueError("the forcing grid needs 1-D latitude and longitude coordinates")
        target_lat = georef.latitudes()
        target_lon = georef.longitudes()
        # The record's columns stay in the source's order; the brackets index them through the
        # order of the longitudes made continuous around the map.
        lon = continuous_longitudes(lon, georef)
        order = np.argsort(lon, kind="stable")
        if np.any(np.diff(lat) <= 0) or np.any(np.diff(lon[order]) <= 0):
            raise ValueError("the forcing grid's coordinates must be strictly ascending")
        short = space_shortfall(lat, lon, _centres_region(georef), "map", REACH_TOLERANCE)
        if short is not None:
            raise ValueError(short)
        lower, upper, weight = _bracket(lon[order], target_lon)
        return cls(
            rows=_bracket(lat, target_lat),
            cols=(order[lower], order[upper], weight),
            source_lat=lat,
            source_lon=lon,
            target_lat=target_lat,
            target_lon=target_lon,
            land=land,
        )

    def apply(self, record: np.ndarray) -> np.ndarray:
        """One record ``(lat, lon)`` (NaN on land) on the map's cells ``(rows, cols)``."""
        record = np.asarray(record, dtype=np.float64)
        r0, r1, wr = self.rows
        c0, c1, wc = self.cols
        land = np.isnan(record)
        # Bilinear interpolation is separable and linear: along the longitudes first, then the
        # latitudes, of the values with land as 0 and of the water mask, whose quotient is the
        # mean of the water points around each cell with their weights renormalised.
        layers = np.stack([np.where(land, 0.0, record), (~land).astype(np.float64)])
        along = layers[:, :, c0] * (1.0 - wc) + layers[:, :, c1] * wc
        both = along[:, r0, :] * (1.0 - wr)[:, np.newaxis] + along[:, r1, :] * wr[:, np.newaxis]
        total, weights = both[0], both[1]
        with np.errstate(invalid="ignore", divide="ignore"):
            out: np.ndarray = total / weights
        # A cell centre on a source point has weight 0 for the neighbours beyond it: only a
        # cell whose positive weights all fall on land is left without a value.
        empty = ~(weights > 0)
        if empty.any():
            out[empty] = 0.0 if self.land == "zero" else self._nearest(record, empty)
        return out

    def _nearest(self, record: np.ndarray, empty: np.ndarray) -> np.ndarray:
        """The values of the valid source points nearest to the cells marked ``empty``
        (distances on the sphere's tangent plane at each cell); zero when there is none."""
        valid_r, valid_c = np.nonzero(~np.isnan(record))
        if not valid_r.size:
            return np.zeros(int(empty.sum()))
        cell_r, cell_c = np.nonzero(empty)
        lat = self.target_lat[cell_r][:, np.newaxis]
        lon = self.target_lon[cell_c][:, np.newaxis]
        out = np.empty(cell_r.size)
        # In blocks of cells, so that memory stays bounded on a large product.
        block = max(1, 2_000_000 // valid_r.size)
        for start in range(0, cell_r.size, block):
            part = slice(start, start + block)
            dy = self.source_lat[valid_r][np.newaxis, :] - lat[part]
            dx = (self.source_lon[valid_c][np.newaxis, :] - lon[part]) * np.cos(
                np.radians(lat[part])
            )
            nearest = np.argmin(dy * dy + dx * dx, axis=1)
            out[part] = record[valid_r[nearest], valid_c[nearest]]
        return out


@dataclass(frozen=True)
class Triangulated:
    """Piecewise linear interpolation from a curvilinear grid (2-D latitude and longitude) onto
    the cell centres of a map: a Delaunay triangulation of the source points, each cell centre
    the barycentric mean of its triangle's corners, as a sparse matrix worked out once and
    applied to every record."""

    weights: sparse.csr_array  # (cells, source points), three entries per row
    points: np.ndarray  # (source points, 2): the plane's x and y, NaN where the grid has none
    targets: np.ndarray  # (cells, 2)
    shape: tuple[int, int]  # the map's (rows, cols)
    land: str = "nearest"

    @classmethod
    def onto(
        cls, lat: np.ndarray, lon: np.ndarray, georef: Georef, *, land: str = "nearest"
    ) -> Triangulated:
        """The interpolation from the 2-D source coordinates onto the map of ``georef``.

        Raises ValueError when some cell centre lies outside the source points' hull (naming
        the map's side where most of them lie), when the points cannot be triangulated, or for
        an unknown land treatment.
        """
        # Imported here: only curvilinear grids need scipy.
        from scipy import sparse, spatial

        if land not in LAND_TREATMENTS:
            raise ValueError(f"land must be one of {', '.join(LAND_TREATMENTS)}, got {land!r}")
        lat = np.asarray(lat, dtype=np.float64)
        lon = np.asarray(lon, dtype=np.float64)
        if lat.ndim != 2 or lat.shape != lon.shape or not lat.size:
            raise ValueError("a curvilinear forcing grid needs 2-D latitude and longitude")
        middle = math.radians((georef.north + georef.south) / 2)
        centre = (georef.west + georef.east) / 2
        scale = math.cos(middle)

        def plane(lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
            return np.stack([(lon - centre) * scale, lat], axis=-1)

        points = plane(lat.ravel(), continuous_longitudes(lon.ravel(), georef))
        known = np.nonzero(np.isfinite(points).all(axis=1))[0]
        target_lat, target_lon = np.meshgrid(georef.latitudes(), georef.longitudes(), indexing="ij")
        targets = plane(target_lat.ravel(), target_lon.ravel())
        try:
            triangles = spatial.Delaunay(points[known])
        except (spatial.QhullError, ValueError) as error:
            first = str(error).strip().splitlines()[0] if str(error).strip() else "Qhull failed"
            raise ValueError(
                f"the forcing grid's {known.size} points cannot be triangulated ({first})"
            ) from None
        simplex = triangles.find_simplex(targets, tol=1e-12)
        outside = simplex < 0
        if outside.any():
            raise ValueError(_outside_message(outside.reshape(georef.rows, georef.cols), georef))
        transform = triangles.transform[simplex]
        first_two = np.einsum("nij,nj->ni", transform[:, :2], targets - transform[:, 2])
        barycentric = np.column_stack([first_two, 1.0 - first_two.sum(axis=1)])
        # Rounding leaves a centre on an edge a weight of -1e-17 or so for the far corner.
        barycentric = np.clip(barycentric, 0.0, None)
        barycentric /= barycentric.sum(axis=1, keepdims=True)
        corners = known[triangles.simplices[simplex]]
        cells = targets.shape[0]
        weights = sparse.csr_array(
            (
                barycentric.ravel(),
                (np.repeat(np.arange(cells), 3), corners.ravel()),
            ),
            shape=(cells, points.shape[0]),
        )
        return cls(weights, points, targets, (georef.rows, georef.cols), land)

    def apply(self, record: np.ndarray) -> np.ndarray:
        """One record ``(y, x)`` of the source grid (NaN on land) on the map's cells."""
        values = np.asarray(record, dtype=np.float64).ravel()
        if values.size != self.points.shape[0]:
            raise ValueError(
                f"a record of {values.size} points on a grid of {self.points.shape[0]}"
            )
        land = np.isnan(values)
        total = self.weights @ np.where(land, 0.0, values)
        weights = self.weights @ (~land).astype(np.float64)
        with np.errstate(invalid="ignore", divide="ignore"):
            out: np.ndarray = total / weights
        empty = ~(weights > 0)
        if empty.any():
            from scipy import spatial

            valid = np.nonzero(~land & np.isfinite(self.points).all(axis=1))[0]
            if self.land == "zero" or not valid.size:
                out[empty] = 0.0
            else:
                _, nearest = spatial.cKDTree(self.points[valid]).query(self.targets[empty])
                out[empty] = values[valid[nearest]]
        return out.reshape(self.shape)


def _outside_message(outside: np.ndarray, georef: Georef) -> str:
    """Names the map's side along which most cell centres lie outside the forcing's points.

    The points' hull is convex, as is the map: some centre on the map's border is outside
    whenever any is."""
    borders = {
        "north": outside[0, :],
        "south": outside[-1, :],
        "west": outside[:, 0],
        "east": outside[:, -1],
    }
    side = max(borders, key=lambda name: int(borders[name].sum()))
    rows, cols = np.nonzero(outside)
    lat, lon = georef.latitudes()[rows[0]], georef.longitudes()[cols[0]]
    return (
        f"the forcing does not cover the map's {side} side: {rows.size} cell centres lie "
        f"outside its grid's points (the first at latitude {lat:.4f}, longitude {lon:.4f})"
    )


#: The interpolation of a normal form's records onto a map, whichever its grid.
Regridder: TypeAlias = Bilinear | Triangulated


def regridder(
    lat: np.ndarray, lon: np.ndarray, georef: Georef, *, land: str = "nearest"
) -> Regridder:
    """The interpolation onto the map of ``georef`` from the reader's normal form's
    coordinates: separable bilinear from 1-D latitude and longitude, over triangles from 2-D
    ones (a curvilinear grid). Raises ValueError as the two do."""
    if np.ndim(lat) == 2:
        return Triangulated.onto(lat, lon, georef, land=land)
    return Bilinear.onto(lat, lon, georef, land=land)
