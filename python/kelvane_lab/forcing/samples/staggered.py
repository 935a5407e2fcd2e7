"""Samples on Arakawa C-grids, as the ocean models write their native output: ``u`` on the faces
between cells along x, ``v`` on those along y, the grid's centres (ROMS's rho points, NEMO's T
points) holding neither.

- ROMS history files (``write_roms_history``) and grid files (``write_roms_grid``): ``u`` on
  ``(ocean_time, s_rho, eta_u, xi_u)``, ``v`` on ``(ocean_time, s_rho, eta_v, xi_v)``, float32
  with a ``_FillValue`` and 0 on land (the masks tell land), the grid's xi axis turned by an
  angle from east and the components along xi and eta.
- CROCO history files with their ``*_grd.nc`` (``write_croco_history``): ``u`` on ``(time,
  s_rho, eta_rho, xi_u)``, ``v`` on ``(time, s_rho, eta_v, xi_rho)``, the time in seconds since
  the start of the run with no date, the grid only in the grid file.
- NEMO grid_U, grid_V and grid_T files (``write_nemo_currents``) and a mesh_mask file
  (``write_nemo_mesh_mask``) on a regular latitude/longitude grid.

Each evaluates an analytic east/north ``Field`` at the faces' own positions, so that the
velocities averaged to the centres are the field there (exactly, for a field linear in latitude
and longitude, up to float32 rounding). The levels below the surface hold the field times
``DEEP_LEVEL_FACTOR``.
"""

import math
from dataclasses import dataclass
from pathlib import Path

import netCDF4
import numpy as np

from kelvane_lab.forcing.axes import as_time, wrap_longitude
from kelvane_lab.forcing.samples.fields import Box, Field, StrPath, grid_axis, time_values, uniform
from kelvane_lab.forcing.samples.gridded import DEEP_LEVEL_FACTOR

__all__ = [
    "NEMO_FILL",
    "ROMS_FILL",
    "write_croco_history",
    "write_nemo_currents",
    "write_nemo_mesh_mask",
    "write_roms_grid",
    "write_roms_history",
]

ROMS_FILL = np.float32(1e37)
NEMO_FILL = np.float32(1e20)
ROMS_EPOCH = "seconds since 2000-01-01 00:00:00"
NEMO_EPOCH = "seconds since 1900-01-01 00:00:00"


@dataclass(frozen=True)
class _RomsGrid:
    """A ROMS grid's points: rho, u, v and psi, as (latitude, longitude) each, and its masks."""

    rotation: float
    points: dict[str, tuple[np.ndarray, np.ndarray]]
    masks: dict[str, np.ndarray]


def _inside(lat: np.ndarray, lon: np.ndarray, box: Box | None) -> np.ndarray:
    if box is None:
        return np.zeros(lat.shape, dtype=bool)
    south, north, west, east = box
    lon = wrap_longitude(lon)
    return (lat >= south) & (lat <= north) & (lon >= west) & (lon <= east)


def _roms_grid(
    centre: tuple[float, float],
    rotation: float,
    shape: tuple[int, int],
    step: float,
    land: Box | None,
) -> _RomsGrid:
    """The grid of ``shape`` (eta_rho, xi_rho) rho points centred on ``centre``, its xi axis
    ``rotation`` degrees anticlockwise from east, its points ``step`` degrees of latitude apart
    (true distances: longitude offsets divided by the cosine of the centre's latitude)."""
    rows, cols = shape
    if rows < 3 or cols < 3:
        raise ValueError(f"a C-grid needs at least 3 x 3 rho points, got {rows} x {cols}")
    centre_lat, centre_lon = (float(v) for v in centre)
    theta = math.radians(rotation)

    def at(j: np.ndarray, i: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        jj, ii = j - (rows - 1) / 2, i - (cols - 1) / 2
        east = step * (ii * math.cos(theta) - jj * math.sin(theta))
        north = step * (ii * math.sin(theta) + jj * math.cos(theta))
        lon = centre_lon + east / math.cos(math.radians(centre_lat))
        return centre_lat + north, wrap_longitude(lon)

    def mesh(nj: int, ni: int, dj: float, di: float) -> tuple[np.ndarray, np.ndarray]:
        j, i = np.meshgrid(np.arange(nj) + dj, np.arange(ni) + di, indexing="ij")
        return at(j, i)

    points = {
        "rho": mesh(rows, cols, 0.0, 0.0),
        "u": mesh(rows, cols - 1, 0.0, 0.5),
        "v": mesh(rows - 1, cols, 0.5, 0.0),
        "psi": mesh(rows - 1, cols - 1, 0.5, 0.5),
    }
    water = (~_inside(*points["rho"], land)).astype(np.float64)
    masks = {
        "rho": water,
        "u": water[:, :-1] * water[:, 1:],
        "v": water[:-1, :] * water[1:, :],
        "psi": water[:-1, :-1] * water[1:, :-1] * water[:-1, 1:] * water[1:, 1:],
    }
    return _RomsGrid(rotation, points, masks)


_ROMS_DIMS = {
    "rho": ("eta_rho", "xi_rho"),
    "u": ("eta_u", "xi_u"),
    "v": ("eta_v", "xi_v"),
    "psi": ("eta_psi", "xi_psi"),
}


def _write_roms_grid_variables(
    nc: netCDF4.Dataset, grid: _RomsGrid, dims: dict[str, tuple[str, str]], angle_units: str
) -> None:
    """The grid's positions, angle and masks, on ``dims`` by point kind."""
    for kind, (lat, lon) in grid.points.items():
        for name, array, units, what in (
            (f"lat_{kind}", lat, "degree_north", "latitude"),
            (f"lon_{kind}", lon, "degree_east", "longitude"),
        ):
            variable = nc.createVariable(name, "f8", dims[kind])
            variable.setncatts(
                {
                    "long_name": f"{what} of {kind.upper()}-points",
                    "units": units,
                    "standard_name": what,
                    "field": f"{name}, scalar",
                }
            )
            variable[:] = array
        mask = nc.createVariable(f"mask_{kind}", "f8", dims[kind])
        mask.setncatts(
            {
                "long_name": f"mask on {kind.upper()}-points",
                "flag_values": np.array([0.0, 1.0]),
                "flag_meanings": "land water",
            }
        )
        mask[:] = grid.masks[kind]
    theta = grid.rotation if angle_units == "degrees" else math.radians(grid.rotation)
    angle = nc.createVariable("angle", "f8", dims["rho"])
    angle.setncatts(
        {"long_name": "angle between XI-axis and EAST", "units": angle_units, "field": "angle"}
    )
    angle[:] = np.full(grid.points["rho"][0].shape, theta)
    depth = nc.createVariable("h", "f8", dims["rho"])
    depth.setncatts({"long_name": "bathymetry at RHO-points", "units": "meter"})
    depth[:] = np.full(grid.points["rho"][0].shape, 50.0)


def _levels(nc: netCDF4.Dataset, levels: int) -> None:
    """ROMS's and CROCO's sigma levels: s_rho at the levels' middles, s_w at their edges, from
    -1 (the bottom) to 0 (the surface), numbered upwards."""
    nc.createDimension("s_rho", levels)
    nc.createDimension("s_w", levels + 1)
    for name, values, at in (
        ("s_rho", (np.arange(levels) - levels + 0.5) / levels, "RHO"),
        ("s_w", (np.arange(levels + 1) - levels) / levels, "W"),
    ):
        variable = nc.createVariable(name, "f8", (name,))
        variable.setncatts(
            {
                "long_name": f"S-coordinate at {at}-points",
                "valid_min": -1.0,
                "valid_max": 0.0,
                "positive": "up",
                "standard_name": "ocean_s_coordinate_g2",
                "formula_terms": f"s: {name} C: Cs_{at[0].lower()} eta: zeta depth: h depth_c: hc",
                "field": f"{name}, scalar",
            }
        )
        variable[:] = values
        stretching = nc.createVariable(f"Cs_{at[0].lower()}", "f8", (name,))
        stretching.setncatts(
            {"long_name": f"S-coordinate stretching curves at {at}-points", "valid_min": -1.0}
        )
        stretching[:] = values
    hc = nc.createVariable("hc", "f8", ())
    hc.setncatts({"long_name": "S-coordinate parameter, critical depth", "units": "meter"})
    hc[:] = 10.0


def _faces(values: Field, grid: _RomsGrid, hour: float) -> tuple[np.ndarray, np.ndarray]:
    """The components along xi at the u points and along eta at the v points, 0 on land."""
    theta = math.radians(grid.rotation)
    out = []
    for kind, along in (
        ("u", (math.cos(theta), math.sin(theta))),
        ("v", (-math.sin(theta), math.cos(theta))),
    ):
        lat, lon = grid.points[kind]
        east, north = (
            np.broadcast_to(c, lat.shape) for c in values(np.full(lat.shape, hour), lat, lon)
        )
        out.append((east * along[0] + north * along[1]) * grid.masks[kind])
    return out[0], out[1]


def _write_velocities(
    nc: netCDF4.Dataset,
    grid: _RomsGrid,
    values: Field,
    records: int,
    time_dim: str,
    dims: dict[str, tuple[str, str]],
    fill: bool,
    coordinates: bool,
) -> None:
    created = []
    for name, kind, what, location in (
        ("u", "u", "u-momentum component", "edge1"),
        ("v", "v", "v-momentum component", "edge2"),
    ):
        variable = nc.createVariable(
            name,
            "f4",
            (time_dim, "s_rho", *dims[kind]),
            fill_value=ROMS_FILL if fill else False,
        )
        axis = "x" if name == "u" else "y"
        attrs = {
            "long_name": what,
            "units": "meter second-1",
            "time": time_dim,
            "grid": "grid",
            "location": location,
            "field": f"{name}-velocity, scalar, series",
            "standard_name": f"sea_water_{axis}_velocity_at_{kind}_location",
        }
        if coordinates:
            attrs["coordinates"] = f"lon_{kind} lat_{kind} s_rho {time_dim}"
        variable.setncatts(attrs)
        created.append(variable)
    levels = nc.dimensions["s_rho"].size
    factors = [DEEP_LEVEL_FACTOR] * (levels - 1) + [1.0]
    for k in range(records):
        for variable, face in zip(created, _faces(values, grid, float(k)), strict=True):
            variable[k] = np.stack([face * f for f in factors]).astype(np.float32)


def write_roms_grid(
    path: StrPath,
    centre: tuple[float, float],
    rotation: float,
    *,
    shape: tuple[int, int] = (24, 30),
    step: float = 0.02,
    land: Box | None = None,
    angle_units: str = "radians",
) -> Path:
    """Writes a ROMS (or CROCO) grid file and returns its path: the grid of
    ``write_roms_history`` with the same arguments, ``lat_rho``/``lon_rho`` and those of the u,
    v and psi points, ``angle``, ``mask_rho``/``mask_u``/``mask_v``/``mask_psi`` (0 inside
    ``land``), ``h``."""
    grid = _roms_grid(centre, rotation, shape, step, land)
    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts({"type": "ROMS GRID file", "title": "kelvane sample: C-grid"})
        for kind, (lat, _) in grid.points.items():
            for dim, size in zip(_ROMS_DIMS[kind], lat.shape, strict=True):
                nc.createDimension(dim, size)
        spherical = nc.createVariable("spherical", "i4", ())
        spherical.setncatts(
            {
                "long_name": "grid type logical switch",
                "flag_values": np.array([0, 1], dtype=np.int32),
                "flag_meanings": "Cartesian spherical",
            }
        )
        spherical[()] = 1
        _write_roms_grid_variables(nc, grid, _ROMS_DIMS, angle_units)
    return path


def write_roms_history(
    path: StrPath,
    centre: tuple[float, float],
    rotation: float,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    shape: tuple[int, int] = (24, 30),
    step: float = 0.02,
    levels: int = 4,
    land: Box | None = None,
    with_grid: bool = True,
    angle_units: str = "radians",
) -> Path:
    """Writes hourly currents as a ROMS history file and returns its path.

    A C-grid of ``shape`` (eta_rho, xi_rho) rho points centred on ``centre`` (latitude,
    longitude), its xi axis ``rotation`` degrees anticlockwise from east, points ``step``
    degrees of latitude apart along both axes. ``u`` (along xi, at the u points between rho
    points along xi) and ``v`` (along eta, at the v points) of ``values`` (default
    ``uniform()``) at the surface (the last of ``levels`` s_rho levels), the levels below
    holding it times ``DEEP_LEVEL_FACTOR``; 0 on the faces of ``land`` (the rho points in it,
    their ``mask_rho`` 0, the faces next to them ``mask_u``/``mask_v`` 0). ``ocean_time`` in
    seconds since 2000-01-01. ``with_grid=False`` leaves the grid out (``write_roms_grid``
    writes it), as in files written without it.
    """
    values = values if values is not None else uniform()
    grid = _roms_grid(centre, rotation, shape, step, land)
    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts(
            {"type": "ROMS/TOMS history file", "title": "kelvane sample: ROMS native history"}
        )
        for kind, (lat, _) in grid.points.items():
            for dim, size in zip(_ROMS_DIMS[kind], lat.shape, strict=True):
                nc.createDimension(dim, size)
        _levels(nc, levels)
        nc.createDimension("ocean_time", None)
        time = nc.createVariable("ocean_time", "f8", ("ocean_time",))
        time.setncatts(
            {
                "long_name": "time since initialization",
                "units": ROMS_EPOCH,
                "calendar": "proleptic_gregorian",
                "field": "time, scalar, series",
            }
        )
        time[:] = time_values(start, records, ROMS_EPOCH)
        if with_grid:
            _write_roms_grid_variables(nc, grid, _ROMS_DIMS, angle_units)
        zeta = nc.createVariable("zeta", "f4", ("ocean_time", "eta_rho", "xi_rho"))
        zeta.setncatts({"long_name": "free-surface", "units": "meter", "time": "ocean_time"})
        zeta[:] = np.zeros((records, *shape), dtype=np.float32)
        _write_velocities(nc, grid, values, records, "ocean_time", _ROMS_DIMS, True, with_grid)
    return path


def write_croco_history(
    path: StrPath,
    grid_path: StrPath,
    centre: tuple[float, float],
    rotation: float,
    origin: str | np.datetime64,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    shape: tuple[int, int] = (24, 30),
    step: float = 0.02,
    levels: int = 4,
    land: Box | None = None,
    time_name: str = "time",
) -> tuple[Path, Path]:
    """Writes hourly currents as a CROCO history file and its grid file; their paths.

    The grid of ``write_roms_grid`` (the same arguments) in ``grid_path`` only; in the history
    file ``u`` on ``(time, s_rho, eta_rho, xi_u)`` and ``v`` on ``(time, s_rho, eta_v,
    xi_rho)``, as ``write_roms_history`` has them (0 on land, no fill value), and the time
    ``time_name`` (``"time"``, with ``scrum_time`` beside it, or ``"scrum_time"`` alone along
    the ``time`` dim) in seconds since ``origin`` (the start of the run), with units
    ``"second"`` and no date: ``records`` hourly records from ``start``.
    """
    if time_name not in ("time", "scrum_time"):
        raise ValueError(f"time_name must be time or scrum_time, got {time_name!r}")
    values = values if values is not None else uniform()
    grid = _roms_grid(centre, rotation, shape, step, land)
    grid_path = write_roms_grid(
        grid_path, centre, rotation, shape=shape, step=step, land=land, angle_units="radians"
    )
    since = str(as_time(origin).astype("datetime64[s]"))
    seconds = time_values(start, records, f"seconds since {since}")
    dims = {"u": ("eta_rho", "xi_u"), "v": ("eta_v", "xi_rho")}
    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts({"type": "CROCO history file", "title": "kelvane sample: CROCO history"})
        nc.createDimension("xi_rho", shape[1])
        nc.createDimension("xi_u", shape[1] - 1)
        nc.createDimension("eta_rho", shape[0])
        nc.createDimension("eta_v", shape[0] - 1)
        _levels(nc, levels)
        nc.createDimension("time", None)
        for name in ("time", "scrum_time") if time_name == "time" else ("scrum_time",):
            variable = nc.createVariable(name, "f8", ("time",))
            variable.setncatts(
                {
                    "long_name": "time since initialization",
                    "units": "second",
                    "field": "time, scalar, series",
                    **({"standard_name": "time", "axis": "T"} if name == "time" else {}),
                }
            )
            variable[:] = seconds
        zeta = nc.createVariable("zeta", "f4", ("time", "eta_rho", "xi_rho"))
        zeta.setncatts({"long_name": "free-surface", "units": "meter"})
        zeta[:] = np.zeros((records, *shape), dtype=np.float32)
        _write_velocities(nc, grid, values, records, "time", dims, False, False)
    return path, grid_path


@dataclass(frozen=True)
class _NemoGrid:
    """A regular NEMO grid's T, U and V points (1-D latitude and longitude of each) and masks."""

    lat: dict[str, np.ndarray]
    lon: dict[str, np.ndarray]
    masks: dict[str, np.ndarray]


def _nemo_grid(box: Box, step: float, land: Box | None) -> _NemoGrid:
    """T points on the multiples of ``step`` spanning ``box`` and one more row south and column
    west (whose faces the T points inside need), U points ``step / 2`` east of them, V points
    ``step / 2`` north."""
    south, north, west, east = box
    lat_t = grid_axis(south - step, north, step)
    lon_t = grid_axis(west - step, east, step)
    lat = {"T": lat_t, "U": lat_t, "V": lat_t + step / 2}
    lon = {"T": lon_t, "U": lon_t + step / 2, "V": lon_t}
    t_lat, t_lon = np.meshgrid(lat_t, lon_t, indexing="ij")
    water = (~_inside(t_lat, t_lon, land)).astype(np.int8)
    # A face is water between two water T points; the last faces, which lead out of the grid,
    # are open (water where their T point is).
    east_of = water.copy()
    east_of[:, :-1] = water[:, 1:]
    north_of = water.copy()
    north_of[:-1, :] = water[1:, :]
    masks = {"T": water, "U": water * east_of, "V": water * north_of}
    return _NemoGrid(lat, lon, masks)


_NEMO_LEVELS = (0.494025, 1.541375, 2.645669)


def _nemo_file(
    path: Path, grid: _NemoGrid, point: str, start: str | np.datetime64, records: int
) -> netCDF4.Dataset:
    """A NEMO output file of ``point`` (T, U or V) with its axes; left open to add the field."""
    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    nc.setncatts(
        {"name": path.stem, "description": f"ocean {point} grid variables", "Conventions": "CF-1.6"}
    )
    lat, lon = np.meshgrid(grid.lat[point], grid.lon[point], indexing="ij")
    nc.createDimension("axis_nbounds", 2)
    nc.createDimension("x", lat.shape[1])
    nc.createDimension("y", lat.shape[0])
    level = f"depth{point.lower()}"
    nc.createDimension(level, len(_NEMO_LEVELS))
    nc.createDimension("time_counter", None)
    for name, array, what, units in (
        ("nav_lat", lat, "latitude", "degrees_north"),
        ("nav_lon", lon, "longitude", "degrees_east"),
    ):
        variable = nc.createVariable(name, "f4", ("y", "x"))
        variable.setncatts({"standard_name": what, "long_name": what.capitalize(), "units": units})
        variable[:] = array.astype(np.float32)
    depth = nc.createVariable(level, "f4", (level,))
    depth.setncatts(
        {
            "long_name": f"Vertical {point} levels",
            "units": "m",
            "positive": "down",
            "axis": "Z",
        }
    )
    depth[:] = np.array(_NEMO_LEVELS, dtype=np.float32)
    seconds = time_values(start, records, NEMO_EPOCH)
    for name, attrs in (
        (
            "time_centered",
            {"standard_name": "time", "long_name": "Time axis", "calendar": "gregorian"},
        ),
        (
            "time_counter",
            {
                "axis": "T",
                "standard_name": "time",
                "long_name": "Time axis",
                "calendar": "gregorian",
                "bounds": "time_counter_bounds",
            },
        ),
    ):
        variable = nc.createVariable(name, "f8", ("time_counter",))
        variable.setncatts({**attrs, "units": NEMO_EPOCH, "time_origin": "1900-01-01 00:00:00"})
        variable[:] = seconds
    bounds = nc.createVariable("time_counter_bounds", "f8", ("time_counter", "axis_nbounds"))
    bounds[:] = np.stack([seconds - 1800.0, seconds + 1800.0], axis=1)
    return nc


def write_nemo_currents(
    prefix: StrPath,
    box: Box,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    step: float = 1 / 12,
    land: Box | None = None,
    names: tuple[str, str] = ("uo", "vo"),
) -> tuple[Path, Path, Path]:
    """Writes hourly currents as NEMO's grid_U, grid_V and grid_T files
    (``{prefix}_grid_U.nc``...) on a regular latitude/longitude grid; their paths.

    T points on the multiples of ``step`` degrees spanning ``box`` (and one more row south and
    column west), U points half a step east of them, V points half a step north, each file
    with ``nav_lat``/``nav_lon`` of its own points (float32) and its levels
    (``depthu``/``depthv``/``deptht``, metres, positive down). ``names``: the velocities,
    ``("uo", "vo")`` (CF ``sea_water_x_velocity``/``_y_``, NEMO's current names) or
    ``("vozocrtx", "vomecrty")`` (older files, without standard names), on ``(time_counter,
    depthu, y, x)`` and ``(time_counter, depthv, y, x)`` float32, the fill 1e20 on the faces of
    ``land``. The grid_T file holds a temperature ``thetao`` and no velocity.
    """
    values = values if values is not None else uniform()
    grid = _nemo_grid(box, step, land)
    modern = names == ("uo", "vo")
    paths = []
    for point, name in (("U", names[0]), ("V", names[1]), ("T", "thetao")):
        path = Path(f"{prefix}_grid_{point}.nc")
        nc = _nemo_file(path, grid, point, start, records)
        try:
            level = f"depth{point.lower()}"
            variable = nc.createVariable(
                name, "f4", ("time_counter", level, "y", "x"), fill_value=NEMO_FILL
            )
            axis = {"U": "i", "V": "j", "T": ""}[point]
            if point == "T":
                attrs = {
                    "standard_name": "sea_water_potential_temperature",
                    "long_name": "Temperature",
                    "units": "degC",
                }
            elif modern:
                attrs = {
                    "standard_name": f"sea_water_{'x' if point == 'U' else 'y'}_velocity",
                    "long_name": f"ocean current along {axis}-axis",
                    "units": "m/s",
                }
            else:
                zonal = "Zonal" if point == "U" else "Meridional"
                attrs = {"long_name": f"{zonal} Current", "units": "m/s"}
            variable.setncatts(
                {
                    **attrs,
                    "online_operation": "average",
                    "interval_operation": "1 h",
                    "missing_value": NEMO_FILL,
                    "coordinates": "time_centered nav_lat nav_lon",
                }
            )
            lat, lon = np.meshgrid(grid.lat[point], grid.lon[point], indexing="ij")
            water = grid.masks[point] == 1
            factors = [1.0] + [DEEP_LEVEL_FACTOR] * (len(_NEMO_LEVELS) - 1)
            for k in range(records):
                if point == "T":
                    field = np.full(lat.shape, 18.0)
                else:
                    east, north = values(np.full(lat.shape, float(k)), lat, lon)
                    field = np.broadcast_to(east if point == "U" else north, lat.shape)
                stack = [np.where(water, field * f, NEMO_FILL) for f in factors]
                variable[k] = np.stack(stack).astype(np.float32)
        finally:
            nc.close()
        paths.append(path)
    return paths[0], paths[1], paths[2]


def write_nemo_mesh_mask(
    path: StrPath, box: Box, *, step: float = 1 / 12, land: Box | None = None
) -> Path:
    """Writes the NEMO mesh_mask file of ``write_nemo_currents``'s grid (the same ``box``,
    ``step`` and ``land``) and returns its path: ``glamt``/``gphit`` and those of the U and V
    points on ``(t, y, x)``, ``tmask``/``umask``/``vmask`` on ``(t, z, y, x)`` (0 on land)."""
    grid = _nemo_grid(box, step, land)
    path = Path(path)
    shape = (grid.lat["T"].size, grid.lon["T"].size)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.createDimension("x", shape[1])
        nc.createDimension("y", shape[0])
        nc.createDimension("z", len(_NEMO_LEVELS))
        nc.createDimension("t", None)
        for point in ("T", "U", "V"):
            lat, lon = np.meshgrid(grid.lat[point], grid.lon[point], indexing="ij")
            for name, array in ((f"gphi{point.lower()}", lat), (f"glam{point.lower()}", lon)):
                variable = nc.createVariable(name, "f8", ("t", "y", "x"))
                variable[0] = array
            mask = nc.createVariable(f"{point.lower()}mask", "i1", ("t", "z", "y", "x"))
            mask[0] = np.stack([grid.masks[point]] * len(_NEMO_LEVELS))
        levels = nc.createVariable("nav_lev", "f4", ("z",))
        levels[:] = np.array(_NEMO_LEVELS, dtype=np.float32)
    return path
