"""Small forcing files laid out as the common ocean-model and weather products lay theirs out.

No product file can be fetched where kelvane is built and tested, so the tests and the docs
read files written here: the same variable names, attributes, dimension order, axis directions,
longitude conventions, packing and time units as the products. One module per layout:

- ``gridded``: regular latitude/longitude grids. Copernicus Marine physics currents
  (``write_cmems_currents``: ``uo``/``vo`` float32 with a NaN ``_FillValue``,
  ``(time, depth, latitude, longitude)``, longitude in -180..180); HYCOM currents
  (``write_hycom_currents``: ``water_u``/``water_v`` packed in int16, ``(time, depth, lat,
  lon)``, longitude in 0..360); ERA5 10 m winds as the CDS NetCDF files have them
  (``write_era5_winds``: ``u10``/``v10`` packed in int16 with a per-file scale and offset,
  ``(valid_time, latitude, longitude)``, latitude descending, longitude in 0..360). The ocean
  files carry sea-water temperature and salinity when asked (``thetao``/``so``;
  ``water_temp``/``salinity`` packed in int16). Significant wave heights: Copernicus Marine
  waves (``write_cmems_waves``: ``VHM0`` float32), ERA5 waves (``write_era5_waves``: ``swh``
  packed in int16 with a per-file scale, on the 0.5 degree wave grid) and WAVEWATCH III
  output (``write_ww3_waves``: ``hs`` int16 with scale 0.002, days since 1990-01-01).
- ``roms``: grid-relative currents on a curvilinear grid turned by an angle
  (``write_rotated_currents``).
- ``projected``: MET Norway's projected grids, their velocities along the grid's axes: NorKyst
  currents on a polar stereographic grid (``write_polar_stereographic_currents``) and MEPS 10 m
  winds on a Lambert conformal grid (``write_lambert_winds``).
- ``staggered``: native output on Arakawa C-grids: ROMS history and grid files
  (``write_roms_history``, ``write_roms_grid``), CROCO history files with their grid file
  (``write_croco_history``), NEMO's grid_U, grid_V and grid_T files and mesh_mask
  (``write_nemo_currents``, ``write_nemo_mesh_mask``).
- ``grib``: ERA5 and GFS winds in GRIB (``write_era5_grib_winds``, ``write_gfs_grib_winds``).
- ``regional``: one file of each over any box (``write_forcing_samples`` the currents and
  winds, ``write_wave_samples`` the waves, with the surface Stokes drift ``sample_stokes`` when
  asked: Copernicus Marine ``VSDX``/``VSDY``, ERA5 ``ust``/``vst``, WAVEWATCH III
  ``uuss``/``vuss``), what ``kelvane samples DIR --map FILE`` writes.
- ``saronic``: the same over the bundled Saronic Gulf map (``write_saronic_samples`` the
  currents and winds, ``write_saronic_wave_samples`` the waves).

The values come from an analytic ``Field`` (``fields``), so a reader's result can be checked
exactly. ``python -m kelvane_lab.forcing.samples OUTDIR`` writes the Saronic Gulf files.
"""

from kelvane_lab.forcing.samples.fields import (
    HOUR_NS,
    Box,
    Field,
    ScalarField,
    StrPath,
    grid_axis,
    latitude_shear,
    linear_scalar,
    time_values,
    uniform,
)
from kelvane_lab.forcing.samples.grib import (
    GFS_100M_FACTOR,
    write_era5_grib_winds,
    write_gfs_grib_winds,
)
from kelvane_lab.forcing.samples.gridded import (
    DEEP_LEVEL_FACTOR,
    DEPTH_ATTRS,
    MEMBER_ATTRS,
    write_cmems_currents,
    write_cmems_waves,
    write_era5_waves,
    write_era5_winds,
    write_hycom_currents,
    write_ww3_waves,
)
from kelvane_lab.forcing.samples.projected import (
    LAMBERT_PROJECTION,
    POLAR_STEREOGRAPHIC_PROJECTION,
    write_lambert_winds,
    write_polar_stereographic_currents,
)
from kelvane_lab.forcing.samples.regional import (
    MOST_POINTS,
    SAMPLE_RECORDS,
    SAMPLE_START,
    STOKES_SHARE,
    sample_stokes,
    write_forcing_samples,
    write_wave_samples,
)
from kelvane_lab.forcing.samples.roms import write_rotated_currents
from kelvane_lab.forcing.samples.saronic import (
    main,
    saronic_box,
    write_saronic_samples,
    write_saronic_wave_samples,
)
from kelvane_lab.forcing.samples.staggered import (
    write_croco_history,
    write_nemo_currents,
    write_nemo_mesh_mask,
    write_roms_grid,
    write_roms_history,
)

__all__ = [
    "DEEP_LEVEL_FACTOR",
    "DEPTH_ATTRS",
    "GFS_100M_FACTOR",
    "HOUR_NS",
    "LAMBERT_PROJECTION",
    "MEMBER_ATTRS",
    "MOST_POINTS",
    "POLAR_STEREOGRAPHIC_PROJECTION",
    "SAMPLE_RECORDS",
    "SAMPLE_START",
    "STOKES_SHARE",
    "Box",
    "Field",
    "ScalarField",
    "StrPath",
    "grid_axis",
    "latitude_shear",
    "linear_scalar",
    "main",
    "sample_stokes",
    "saronic_box",
    "time_values",
    "uniform",
    "write_cmems_currents",
    "write_cmems_waves",
    "write_croco_history",
    "write_era5_grib_winds",
    "write_era5_waves",
    "write_era5_winds",
    "write_forcing_samples",
    "write_gfs_grib_winds",
    "write_hycom_currents",
    "write_lambert_winds",
    "write_nemo_currents",
    "write_nemo_mesh_mask",
    "write_polar_stereographic_currents",
    "write_roms_grid",
    "write_roms_history",
    "write_rotated_currents",
    "write_saronic_samples",
    "write_saronic_wave_samples",
    "write_wave_samples",
    "write_ww3_waves",
]
