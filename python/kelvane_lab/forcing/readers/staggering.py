"""Staggering: velocities on an Arakawa C-grid (ROMS's and CROCO's native output, NEMO's grid_U
and grid_V files) brought to the centres of the grid's cells (ROMS's rho points, NEMO's T
points), where the normal form has them.

On a C-grid ``u[j, i]`` lies on the face between the centres ``(j, i)`` and ``(j, i + 1)`` and
``v[j, i]`` on the face between ``(j, i)`` and ``(j + 1, i)``. Each centre takes the mean of the
two faces around it::

    u_c(j, i) = (u(j, i - 1) + u(j, i)) / 2        v_c(j, i) = (v(j - 1, i) + v(j, i)) / 2

so only the centres with both faces in the file are kept: ROMS's and CROCO's rho grid without
its edge rows and columns (``eta_rho`` 1 .. M-2, ``xi_rho`` 1 .. L-2 of M x L, the boundary
points outside the faces), NEMO's T grid without its first row and column. A face on land
(its mask ``mask_u``/``mask_v``/``umask``/``vmask`` 0) or holding the file's fill is NaN before
the mean, so a centre with a face on land is NaN; a centre on land (``mask_rho``/``tmask`` 0) is
NaN after it. Of terrain-following (sigma) levels, ``s_rho``, the highest is read: the surface
(s closest to 0). ROMS's and CROCO's components are along the grid's xi and eta axes, rotated
to east and north by the grid's ``angle``; NEMO's along its i and j axes, which on a
rectilinear grid (latitude constant along i, longitude along j, both increasing) are east and
north. The grid (the centres' latitude, longitude, angle and masks) comes from a grid file when
one is given, else from the velocities' files; without one NEMO's T points are taken midway
between the U points and between the V points around them (the mean of the two).

The rest of the readers see a lazy Dataset on the kept centres: its velocities read, block by
block, the faces one cell wider than the block asked for and average them, so that only the box
and the window a run needs are read from the files.
"""

import os
from collections.abc import Hashable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import xarray as xr
from xarray.backends import BackendArray
from xarray.core import indexing

from kelvane_lab.forcing.axes import wrap_longitude
from kelvane_lab.forcing.errors import ArgumentError, ForcingError
from kelvane_lab.forcing.readers.normal_form import StrPath
from kelvane_lab.forcing.readers.products import PRODUCTS, Opened, cf
from kelvane_lab.forcing.readers.products.base import CGrid, Finder
from kelvane_lab.forcing.readers.rotation import ANGLE_STANDARD_NAME, GRID_STANDARD_NAMES
from kelvane_lab.forcing.readers.validation import check_mask, check_regular_file

__all__ = ["RECTILINEAR_ANGLE", "Arranged", "arrange", "centred"]

#: The angle (zero) from east to the x axis of a rectilinear grid given without one: its
#: components along x and y are east and north.
RECTILINEAR_ANGLE = "angle_of_rectilinear_grid"

# Along which axis of a face array the two faces around a kept centre lie, and where the first
# of them is: the kept centre (j, i) is the grid's centre (j + 1, i + 1).
_ALONG_X, _ALONG_Y = -1, -2
_FIRST_FACE = {_ALONG_X: (1, 0), _ALONG_Y: (0, 1)}


class _FaceMean(BackendArray):
    """A face variable as its means on the kept centres, read lazily block by block."""

    def __init__(
        self,
        face: xr.Variable,
        along: int,
        rows: int,
        cols: int,
        face_mask: np.ndarray | None,
        centre_mask: np.ndarray | None,
    ) -> None:
        self.face = face
        self.along = along
        self.shape = (*face.shape[:-2], rows, cols)
        self.dtype = np.dtype(np.float64)
        self.face_mask = face_mask
        self.centre_mask = centre_mask

    def __getitem__(self, key: indexing.ExplicitIndexer) -> np.ndarray:
        result: np.ndarray = indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._read
        )
        return result

    def _read(self, key: tuple[Any, ...]) -> np.ndarray:
        *lead, key_y, key_x = key
        ys = np.arange(self.shape[-2])[key_y]
        xs = np.arange(self.shape[-1])[key_x]
        flat_y, flat_x = np.atleast_1d(ys), np.atleast_1d(xs)
        if flat_y.size == 0 or flat_x.size == 0:
            lead_shape = [
                len(range(*k.indices(n)))
                for k, n in zip(lead, self.shape[:-2], strict=True)
                if isinstance(k, slice)
            ]
            return np.empty((*lead_shape, *np.shape(ys), *np.shape(xs)))
        y0, y1 = int(flat_y.min()), int(flat_y.max()) + 1
        x0, x1 = int(flat_x.min()), int(flat_x.max()) + 1
        row, col = _FIRST_FACE[self.along]
        wide_y = 1 if self.along == _ALONG_Y else 0
        wide_x = 1 if self.along == _ALONG_X else 0
        rows = slice(y0 + row, y1 + row + wide_y)
        cols = slice(x0 + col, x1 + col + wide_x)
        # The faces one cell wider along the mean's axis than the centres asked for.
        block = np.asarray(self.face[(*lead, rows, cols)].values, dtype=np.float64)
        if self.face_mask is not None:
            block = np.where(self.face_mask[rows, cols] == 0, np.nan, block)
        height, width = y1 - y0, x1 - x0
        mean = (block[..., :height, :width] + block[..., wide_y:, wide_x:]) / 2
        if self.centre_mask is not None:
            mean = np.where(self.centre_mask[y0:y1, x0:x1] == 0, np.nan, mean)
        picked: np.ndarray = mean[..., ys - y0, :][..., xs - x0]
        return picked


@dataclass
class _Grid:
    """The kept centres' grid: latitude, longitude, the angle and the masks."""

    lat: np.ndarray
    lon: np.ndarray
    dims: tuple[str, str]
    angle: tuple[str, np.ndarray, dict[Hashable, Any]] | None
    centre_mask: np.ndarray | None
    u_mask: np.ndarray | None
    v_mask: np.ndarray | None
    derived: bool


def _field(ds: xr.Dataset, wanted: Sequence[str]) -> str | None:
    return next((name for name in wanted if name in ds.variables), None)


def _surface_2d(var: xr.DataArray) -> np.ndarray:
    """A grid variable's last two dims, at the first index of any other (a mesh file's time
    and, for its masks, its first level: the surface)."""
    extra = {dim: 0 for dim in var.dims[:-2]}
    return np.asarray(var.isel(extra).values, dtype=np.float64)


def _kept(array: np.ndarray, rows: int, cols: int) -> np.ndarray:
    return array[1 : 1 + rows, 1 : 1 + cols]


def _mean_longitude(*lons: np.ndarray) -> np.ndarray:
    """The mean of longitudes, taken continuous around the first (across the 180th meridian)."""
    ref = lons[0]
    offsets = [wrap_longitude(lon - ref) for lon in lons]
    mean: np.ndarray = wrap_longitude(ref + sum(offsets) / len(offsets))
    return mean


def _rectilinear(lat: np.ndarray, lon: np.ndarray) -> bool:
    """Whether the grid's x axis points east and its y axis north: latitude constant along x,
    longitude along y, both increasing."""
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        return False
    along_x = wrap_longitude(np.diff(lon, axis=1))
    return bool(
        np.abs(lat - lat[:, :1]).max() <= 1e-6
        and np.abs(wrap_longitude(lon - lon[:1, :])).max() <= 1e-6
        and (along_x.size == 0 or (along_x > 0).all())
        and (lat.shape[0] < 2 or (np.diff(lat, axis=0) > 0).all())
    )


@dataclass
class _Face:
    """One velocity component on its faces: its file and variable."""

    opened: Opened
    name: str

    @property
    def var(self) -> xr.DataArray:
        return self.opened.ds[self.name]


def _grid(
    layout: CGrid,
    u: _Face,
    v: _Face,
    rows: int,
    cols: int,
    grid: Opened | None,
) -> _Grid:
    """The kept centres' grid, from ``grid`` when given, else from the velocities' files (or
    midway between their faces, for separate files). Raises ForcingError."""
    shape_u, shape_v = u.var.shape[-2:], v.var.shape[-2:]
    places = [grid.ds] if grid is not None else []
    if not layout.separate:
        places.append(u.opened.ds)

    def first(wanted: Sequence[str]) -> tuple[xr.Dataset, str] | None:
        for ds in places:
            name = _field(ds, wanted)
            if name is not None:
                return ds, name
        return None

    lat_at, lon_at = first(layout.lat), first(layout.lon)
    derived = lat_at is None or lon_at is None
    if derived:
        if grid is not None or not layout.separate:
            where = grid.label if grid is not None else u.opened.label
            template = "{file}: no {lat}/{lon} of the {centre}"
            if grid is None:
                template += "; give the grid file with {grid}"
            raise ArgumentError(
                template,
                file=where,
                lat=" or ".join(layout.lat),
                lon=" or ".join(layout.lon),
                centre=layout.centre,
            )
        lat, lon = _between_faces(u, v, rows, cols)
        dims = (str(u.var.dims[-2]), str(u.var.dims[-1]))
    else:
        assert lat_at is not None
        assert lon_at is not None
        full_lat = _surface_2d(lat_at[0][lat_at[1]])
        full_lon = wrap_longitude(_surface_2d(lon_at[0][lon_at[1]]))
        label = grid.label if grid is not None else u.opened.label
        rows_c, cols_c = full_lat.shape
        if full_lon.shape != full_lat.shape or not (
            rows_c == shape_u[0]
            and cols_c == shape_v[1]
            and shape_u[1] in (cols_c - 1, cols_c)
            and shape_v[0] in (rows_c - 1, rows_c)
        ):
            raise ForcingError(
                f"{label}: its {layout.centre} are {rows_c} x {cols_c} but {u.opened.label}'s "
                f"{u.name} faces are {shape_u[0]} x {shape_u[1]} and {v.opened.label}'s "
                f"{v.name} faces {shape_v[0]} x {shape_v[1]}, not a C-grid around them"
            )
        lat, lon = _kept(full_lat, rows, cols), _kept(full_lon, rows, cols)
        dims = (str(lat_at[0][lat_at[1]].dims[-2]), str(lat_at[0][lat_at[1]].dims[-1]))

    def mask(wanted: Sequence[str], shape: tuple[int, ...]) -> np.ndarray | None:
        at = first(wanted)
        if at is None:
            return None
        values = _surface_2d(at[0][at[1]])
        if values.shape != shape:
            raise ForcingError(
                f"{at[0].encoding.get('source', u.opened.label)}: its mask {at[1]} is "
                f"{values.shape[0]} x {values.shape[1]}, not {shape[0]} x {shape[1]}"
            )
        check_mask(values, at[1], at[0].encoding.get("source", u.opened.label))
        return values

    centre_mask = mask(layout.centre_mask, (shape_u[0], shape_v[1]))
    angle_at = first(layout.angle)
    angle = None
    if angle_at is not None:
        values = _surface_2d(angle_at[0][angle_at[1]])
        if values.shape != (shape_u[0], shape_v[1]):
            raise ForcingError(
                f"{u.opened.label}: its grid angle {angle_at[1]} is {values.shape[0]} x "
                f"{values.shape[1]}, not on the {layout.centre}"
            )
        angle = (angle_at[1], _kept(values, rows, cols), dict(angle_at[0][angle_at[1]].attrs))
    return _Grid(
        lat=lat,
        lon=lon,
        dims=dims,
        angle=angle,
        centre_mask=None if centre_mask is None else _kept(centre_mask, rows, cols),
        u_mask=mask(layout.u_mask, tuple(shape_u)),
        v_mask=mask(layout.v_mask, tuple(shape_v)),
        derived=derived,
    )


def _between_faces(u: _Face, v: _Face, rows: int, cols: int) -> tuple[np.ndarray, np.ndarray]:
    """The kept centres midway between the U points and between the V points around them
    (the mean of both), from the faces' own 2-D latitude and longitude."""
    positions = []
    for face in (u, v):
        ds, dims = face.opened.ds, face.var.dims[-2:]
        found = [
            name
            for name in ds.variables
            if ds[name].dims[-2:] == dims and ds[name].ndim >= 2 and name != face.name
        ]
        lat_name = next((n for n in found if str(n).lower() in ("nav_lat", "gphiu", "gphiv")), None)
        lon_name = next((n for n in found if str(n).lower() in ("nav_lon", "glamu", "glamv")), None)
        if lat_name is None or lon_name is None:
            raise ArgumentError(
                "{file}: no nav_lat/nav_lon of its faces to place the T points from; give the "
                "grid_T or mesh_mask file with {grid}",
                file=face.opened.label,
            )
        positions.append((_surface_2d(ds[lat_name]), wrap_longitude(_surface_2d(ds[lon_name]))))
    (lat_u, lon_u), (lat_v, lon_v) = positions
    here = (slice(1, 1 + rows), slice(1, 1 + cols))
    west = (slice(1, 1 + rows), slice(0, cols))
    south = (slice(0, rows), slice(1, 1 + cols))
    lat = (lat_u[west] + lat_u[here] + lat_v[south] + lat_v[here]) / 4
    lon = _mean_longitude(lon_u[here], lon_u[west], lon_v[south], lon_v[here])
    return lat, lon


def _level(
    face: _Face, layout: CGrid, depth: float | None
) -> tuple[dict[Hashable, int], str | None]:
    """The surface of the face variable's sigma levels (the highest s, closest to 0; without
    their values the last level, as ROMS and CROCO number them upwards) and what it is."""
    fixed: dict[Hashable, int] = {}
    said = None
    for dim in face.var.dims[:-2]:
        if str(dim) not in layout.sigma_levels:
            continue
        if depth is not None:
            raise ForcingError(
                f"{face.opened.label}: its levels {dim} are terrain-following (sigma), not "
                "depths; only the surface is read (give no depth)"
            )
        ds = face.opened.ds
        if dim in ds.variables:
            values = np.asarray(ds[dim].values, dtype=np.float64)
            index = int(np.nanargmax(values))
            said = f"{dim} = {values[index]:g}, the highest sigma level (the surface)"
        else:
            index = ds.sizes[dim] - 1
            said = f"{dim} index {index}, the last level (the surface)"
        fixed[dim] = index
    return fixed, said


def centred(
    kind: str, layout: CGrid, u: _Face, v: _Face, grid: Opened | None, depth: float | None
) -> Opened:
    """A lazy Dataset of ``u`` and ``v`` on the kept centres of their C-grid, their grid from
    ``grid`` when given. Raises ForcingError."""
    label = u.opened.label if u.opened is v.opened else f"{u.opened.label} + {v.opened.label}"
    shape_u, shape_v = u.var.shape[-2:], v.var.shape[-2:]
    rows, cols = min(shape_u[0], shape_v[0]) - 1, min(shape_u[1], shape_v[1]) - 1
    if rows < 1 or cols < 1:
        raise ForcingError(f"{label}: its C-grid has no cell with faces on all four sides")
    fixed_u, level = _level(u, layout, depth)
    fixed_v, _ = _level(v, layout, depth)
    face_u, face_v = u.var.isel(fixed_u), v.var.isel(fixed_v)
    if face_u.ndim != face_v.ndim:
        raise ForcingError(f"{label}: {u.name} has dims {u.var.dims} but {v.name} has {v.var.dims}")
    lead = [str(d) for d in face_u.dims[:-2]]
    coords: dict[str, xr.Variable] = {}
    for dim_u, dim_v in zip(face_u.dims[:-2], face_v.dims[:-2], strict=True):
        if face_u.sizes[dim_u] != face_v.sizes[dim_v]:
            raise ForcingError(
                f"{label}: {u.name} has {face_u.sizes[dim_u]} {dim_u} but {v.name} has "
                f"{face_v.sizes[dim_v]} {dim_v}"
            )
        here_u, here_v = u.opened.ds.variables.get(dim_u), v.opened.ds.variables.get(dim_v)
        if (
            here_u is not None
            and here_v is not None
            and not np.array_equal(here_u.values, here_v.values)
        ):
            raise ForcingError(f"{label}: {u.name}'s {dim_u} differ from {v.name}'s {dim_v}")
        if here_u is not None:
            coords[str(dim_u)] = here_u
    centres = _grid(layout, u, v, rows, cols, grid)
    dims = (*lead, *centres.dims)
    variables: dict[str, xr.Variable] = {}
    for face, face_var, along, mask, standard in zip(
        (u, v),
        (face_u, face_v),
        (_ALONG_X, _ALONG_Y),
        (centres.u_mask, centres.v_mask),
        GRID_STANDARD_NAMES[kind][0],
        strict=True,
    ):
        array = _FaceMean(face_var.variable, along, rows, cols, mask, centres.centre_mask)
        attrs = {
            "units": face.var.attrs.get("units", ""),
            "standard_name": standard,
            "long_name": f"{face.name} averaged from its faces to the {layout.centre}",
        }
        variables[face.name] = xr.Variable(dims, indexing.LazilyIndexedArray(array), attrs)
    lat_name, lon_name = layout.lat[-1], layout.lon[-1]
    variables[lat_name] = xr.Variable(
        centres.dims, centres.lat, {"units": "degrees_north", "standard_name": "latitude"}
    )
    variables[lon_name] = xr.Variable(
        centres.dims, centres.lon, {"units": "degrees_east", "standard_name": "longitude"}
    )
    if centres.angle is not None:
        name, values, angle_attrs = centres.angle
        variables[name] = xr.Variable(centres.dims, values, angle_attrs)
    elif _rectilinear(centres.lat, centres.lon):
        variables[RECTILINEAR_ANGLE] = xr.Variable(
            centres.dims,
            np.zeros_like(centres.lat),
            {
                "standard_name": ANGLE_STANDARD_NAME,
                "units": "radians",
                "long_name": "angle from east to the grid's x axis: none on this rectilinear grid",
            },
        )
    how = f"{u.name} and {v.name} averaged from their faces to the {layout.centre}"
    if centres.derived:
        how += ", placed midway between the U points and between the V points"
    attrs = {
        "staggering": f"{how}; the {layout.centre} without both faces left out",
        **({"vertical_level": level} if level else {}),
        **({"grid_file": grid.label} if grid is not None else {}),
    }
    view = xr.Dataset(variables, coords=coords, attrs=attrs)
    return Opened(label, view, False)


def _layout_of(ds: xr.Dataset, east: str, north: str) -> CGrid | None:
    """The C-grid layout of a file holding both components on their faces, if any."""
    dims_u, dims_v = ds[east].dims[-2:], ds[north].dims[-2:]
    if dims_u == dims_v:
        return None
    for product in PRODUCTS:
        layout = product.c_grid
        if layout is not None and not layout.separate:
            if dims_u == layout.u_dims and dims_v == layout.v_dims:
                return layout
    return None


def _half(
    opened: Opened, kind: str, variables: tuple[str, str] | None
) -> tuple[CGrid, str, str] | None:
    """(layout, "u" or "v", variable) of a file holding one component of a pair of files."""
    for product in PRODUCTS:
        layout = product.c_grid
        if layout is None or not layout.separate:
            continue
        pairs = [variables] if variables else list(product.velocity_names.get(kind, ()))
        for east, north in pairs:
            has_east, has_north = east in opened.ds.data_vars, north in opened.ds.data_vars
            if has_east != has_north:
                return (layout, "u", east) if has_east else (layout, "v", north)
    return None


def _times(face: _Face) -> np.ndarray:
    ds = face.opened.ds
    for dim in face.var.dims:
        if dim in ds.variables and np.issubdtype(ds[dim].dtype, np.datetime64):
            return np.asarray(ds[dim].values, dtype="datetime64[ns]")
    raise ForcingError(f"{face.opened.label}: {face.name} has no time axis with CF time units")


@dataclass
class Arranged:
    """The sources as the shared steps read them, and what was opened or used for them."""

    sources: list[Opened]
    grid: Opened | None
    grid_used: bool


def arrange(
    opened: list[Opened],
    kind: str,
    variables: tuple[str, str] | None,
    depth: float | None,
    grid: StrPath | None,
    find: Finder,
) -> Arranged:
    """The opened sources with their C-grids' velocities on the centres: ROMS's and CROCO's
    files each, NEMO's grid_U files each paired with the grid_V file of the same times (at the
    grid_U file's place among the sources). ``grid``: the grid file, opened when a C-grid needs
    it. Raises ForcingError."""
    result = Arranged([], None, False)

    def grid_file() -> Opened | None:
        if grid is None:
            return None
        if result.grid is None:
            assert cf.PRODUCT.open is not None
            check_regular_file(os.fspath(grid))
            result.grid = cf.PRODUCT.open(grid, 0, kind, None, find)
        result.grid_used = True
        return result.grid

    halves: list[tuple[int, CGrid, str, _Face]] = []
    places: list[Opened | None] = []
    for source in opened:
        try:
            east, north, _ = find(source.ds, source.label, kind, variables)
        except ForcingError:
            half = _half(source, kind, variables)
            if half is None:
                raise
            halves.append((len(places), half[0], half[1], _Face(source, half[2])))
            places.append(None)
            continue
        layout = _layout_of(source.ds, east, north)
        if layout is None:
            places.append(source)
        else:
            u, v = _Face(source, east), _Face(source, north)
            places.append(centred(kind, layout, u, v, grid_file(), depth))
    unpaired = [entry for entry in halves if entry[2] == "v"]
    for place, layout, which, face in halves:
        if which != "u":
            continue
        times = _times(face)
        partner = next(
            (e for e in unpaired if e[1] is layout and np.array_equal(_times(e[3]), times)),
            None,
        )
        if partner is None:
            raise ForcingError(
                f"{face.opened.label}: holds {face.name} alone, and no other source holds the "
                "other component at the same times (give NEMO's grid_U and grid_V files "
                "together)"
            )
        unpaired.remove(partner)
        places[place] = centred(kind, layout, face, partner[3], grid_file(), depth)
    if unpaired:
        face = unpaired[0][3]
        raise ForcingError(
            f"{face.opened.label}: holds {face.name} alone, and no other source holds the other "
            "component at the same times (give NEMO's grid_U and grid_V files together)"
        )
    result.sources = [place for place in places if place is not None]
    return result
