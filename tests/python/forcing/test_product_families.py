"""Every product family the readers take, end to end: a run on a sample file in the family's
own layout moves the spill as the analytic field the file holds says, within 1 %.

Each family's writer (``kelvane_lab.forcing.samples``) stores a uniform east/north field the
family's way (its names, axes, packing, grid and frame); the run on the bundled Saronic Gulf map
must then shift its particles by the field's speed times the time, along both axes. A family is
a row of ``FAMILIES``: what it is, whether it is currents or winds, and how its file is written
(a writer returns the file, or the files and the run settings they need, such as a grid file).
"""

import math

import numpy as np
import pytest

pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from kelvane_lab.forcing import samples
from kelvane_lab.forcing.grid import cell_sizes
from kelvane_lab.maps import bundled_map_path
from kelvane_lab.maps.georef import load_georef
from kelvane_lab.scenarios import run

START = "2026-03-01T00:00"
RECORDS = 8
HOURS = 6
# Water cells of the Saronic Gulf map with open water around them for the whole drift.
SOURCES = [(72, 140), (76, 44)]
# The analytic field: m/s east and north, currents and 10 m winds (a windage of 3 % of these
# winds drifts the spill by 0.24 and -0.12 m/s).
CURRENT = (0.25, -0.12)
WIND = (8.0, -4.0)
WINDAGE = 0.03


def _saronic_centre() -> tuple[float, float]:
    south, north, west, east = samples.saronic_box()
    return (south + north) / 2, (west + east) / 2


def _cmems(path):
    return samples.write_cmems_currents(
        path, samples.saronic_box(), START, RECORDS, samples.uniform(*CURRENT)
    )


def _hycom(path):
    return samples.write_hycom_currents(
        path, samples.saronic_box(), START, RECORDS, samples.uniform(*CURRENT)
    )


def _roms_rotated(path):
    # A grid turned by 35 degrees, of 0.02 degree spacing, spanning the map.
    return samples.write_rotated_currents(
        path,
        _saronic_centre(),
        35.0,
        START,
        RECORDS,
        samples.uniform(*CURRENT),
        points=181,
        step=0.02,
    )


def _roms_native(path):
    # A native history file: u and v on the C-grid's faces of a grid turned by 35 degrees.
    return samples.write_roms_history(
        path,
        _saronic_centre(),
        35.0,
        START,
        RECORDS,
        samples.uniform(*CURRENT),
        shape=(181, 181),
        levels=2,
    )


def _croco(path):
    # A history file, its grid file beside it, its seconds counted from the run's start.
    origin = "2026-02-27T00:00"
    history, grid = samples.write_croco_history(
        path,
        path.with_name("croco_grd.nc"),
        _saronic_centre(),
        -20.0,
        origin,
        START,
        RECORDS,
        samples.uniform(*CURRENT),
        shape=(181, 181),
        levels=2,
    )
    return history, {"grid": str(grid), "time_origin": origin}


def _nemo(path):
    u, v, _ = samples.write_nemo_currents(
        path.with_suffix(""), samples.saronic_box(), START, RECORDS, samples.uniform(*CURRENT)
    )
    return [u, v], {}


def _norkyst_polar_stereographic(path):
    # NorKyst's projection, its straight meridian at 70 E: the grid's x axis lies 44 to 47
    # degrees from east over the map.
    return samples.write_polar_stereographic_currents(
        path, samples.saronic_box(), START, RECORDS, samples.uniform(*CURRENT), spacing=5000.0
    )


def _meps_lambert(path):
    # MEPS's Lambert conformal grid with its central meridian at 30 W: the grid's x axis lies
    # about 48 degrees from east over the map.
    projection = {**samples.LAMBERT_PROJECTION, "longitude_of_central_meridian": -30.0}
    return samples.write_lambert_winds(
        path,
        samples.saronic_box(),
        START,
        RECORDS,
        samples.uniform(*WIND),
        spacing=5000.0,
        projection=projection,
    )


def _era5_netcdf(path):
    return samples.write_era5_winds(
        path, samples.saronic_box(), START, RECORDS, samples.uniform(*WIND)
    )


def _era5_grib(path):
    pytest.importorskip("cfgrib")
    return samples.write_era5_grib_winds(
        path, samples.saronic_box(), START, RECORDS, samples.uniform(*WIND)
    )


def _gfs_grib(path):
    pytest.importorskip("cfgrib")
    return samples.write_gfs_grib_winds(
        path, samples.saronic_box(), START, list(range(RECORDS)), samples.uniform(*WIND)
    )


# (family, kind, writer, file name)
FAMILIES = [
    ("CMEMS", "currents", _cmems, "cmems.nc"),
    ("HYCOM", "currents", _hycom, "hycom.nc"),
    ("ROMS on a rotated grid with its angle", "currents", _roms_rotated, "roms.nc"),
    ("ROMS native history on its C-grid", "currents", _roms_native, "ocean_his.nc"),
    ("CROCO history with its grid file and time origin", "currents", _croco, "croco_his.nc"),
    ("NEMO grid_U and grid_V files", "currents", _nemo, "nemo"),
    (
        "NorKyst on a polar stereographic grid",
        "currents",
        _norkyst_polar_stereographic,
        "norkyst.nc",
    ),
    ("MEPS 10 m winds on a Lambert conformal grid", "winds", _meps_lambert, "meps.nc"),
    ("ERA5 NetCDF", "winds", _era5_netcdf, "era5.nc"),
    ("ERA5 GRIB", "winds", _era5_grib, "era5.grib"),
    ("GFS GRIB2", "winds", _gfs_grib, "gfs.grib2"),
]


def expected_shift(kind: str) -> tuple[np.ndarray, np.ndarray]:
    """The rows and columns the analytic drift moves each source's particle in ``HOURS``."""
    east, north = CURRENT if kind == "currents" else (WINDAGE * WIND[0], WINDAGE * WIND[1])
    georef = load_georef(bundled_map_path("saronic_gulf"), (220, 280))
    assert georef is not None
    height, width = cell_sizes(georef)
    seconds = HOURS * 3600
    rows = np.array([-north * seconds / height for _ in SOURCES])
    cols = np.array([east * seconds / width[row] for row, _ in SOURCES])
    return rows, cols


@pytest.mark.parametrize(
    ("kind", "writer", "name"),
    [pytest.param(kind, writer, name, id=family) for family, kind, writer, name in FAMILIES],
)
def test_a_run_on_the_family_s_sample_drifts_as_its_analytic_field(tmp_path, kind, writer, name):
    written = writer(tmp_path / name)
    path, settings = written if isinstance(written, tuple) else (written, {})
    forcing = {"currents": path} if kind == "currents" else {"winds": path, "windage": WINDAGE}
    ds = run(
        bundled_map_path("saronic_gulf"),
        sources=SOURCES,
        start=START,
        duration=f"{HOURS}h",
        step="30min",
        diffusivity=0.0,
        release_rate=0.0,
        every=1,
        **forcing,
        **settings,
    )
    first_row = ds["particle_row"].isel(step=0).values[: len(SOURCES)]
    first_col = ds["particle_col"].isel(step=0).values[: len(SOURCES)]
    last_row = ds["particle_row"].isel(step=-1).values[: len(SOURCES)]
    last_col = ds["particle_col"].isel(step=-1).values[: len(SOURCES)]
    rows, cols = expected_shift(kind)
    speed = math.hypot(float(rows[0]), float(cols[0]))
    # Within 1 % of the drift's length, along both axes.
    np.testing.assert_allclose(last_row - first_row, rows, atol=0.01 * speed)
    np.testing.assert_allclose(last_col - first_col, cols, atol=0.01 * speed)
