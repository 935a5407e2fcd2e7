"""ROMS-like samples: grid-relative currents on a curvilinear grid turned by an angle."""

import math
from pathlib import Path

import netCDF4
import numpy as np

from kelvane_lab.forcing.axes import wrap_longitude
from kelvane_lab.forcing.samples.fields import Field, StrPath, time_values, uniform

__all__ = ["write_rotated_currents"]


def write_rotated_currents(
    path: StrPath,
    centre: tuple[float, float],
    rotation: float,
    start: str | np.datetime64,
    records: int,
    values: Field | None = None,
    *,
    points: int = 41,
    step: float = 0.02,
    angle_units: str = "degrees",
) -> Path:
    """Writes hourly currents on a curvilinear grid turned by ``rotation`` degrees, laid out as
    a ROMS file, and returns its path.

    A ``points`` x ``points`` grid centred on ``centre`` (latitude, longitude): its x axis
    points ``rotation`` degrees anticlockwise from east, its points ``step`` degrees of latitude
    apart along both axes (true distances: longitude offsets divided by the cosine of the
    centre's latitude). ``lat_rho``/``lon_rho`` over ``(eta_rho, xi_rho)``, time
    ``ocean_time``, ``u``/``v`` the grid-relative components (``sea_water_x_velocity``/``_y_``,
    float32) of ``values`` (default ``uniform()``), and the grid's ``angle`` in
    ``angle_units`` (``"degrees"`` or ``"radians"``).
    """
    if points < 2:
        raise ValueError(f"a curvilinear grid needs at least 2 x 2 points, got {points}")
    if angle_units not in ("degrees", "radians"):
        raise ValueError(f"angle_units must be degrees or radians, got {angle_units!r}")
    values = values if values is not None else uniform()
    centre_lat, centre_lon = (float(v) for v in centre)
    theta = math.radians(rotation)
    index = np.arange(points, dtype=np.float64) - (points - 1) / 2
    j, i = np.meshgrid(index, index, indexing="ij")
    east_offset = step * (i * math.cos(theta) - j * math.sin(theta))
    north_offset = step * (i * math.sin(theta) + j * math.cos(theta))
    lat = centre_lat + north_offset
    lon = wrap_longitude(centre_lon + east_offset / math.cos(math.radians(centre_lat)))
    times = time_values(start, records, "seconds since 2000-01-01 00:00:00")
    angle = np.full(lat.shape, rotation if angle_units == "degrees" else theta)

    path = Path(path)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.setncatts({"Conventions": "CF-1.4", "title": "kelvane sample: ROMS-like currents"})
        nc.createDimension("ocean_time", None)
        nc.createDimension("eta_rho", points)
        nc.createDimension("xi_rho", points)
        time_var = nc.createVariable("ocean_time", "f8", ("ocean_time",))
        time_var.setncatts({"units": "seconds since 2000-01-01 00:00:00", "calendar": "standard"})
        time_var[:] = times
        for name, array, attrs in (
            ("lat_rho", lat, {"long_name": "latitude of RHO-points", "units": "degree_north"}),
            ("lon_rho", lon, {"long_name": "longitude of RHO-points", "units": "degree_east"}),
            (
                "angle",
                angle,
                {
                    "long_name": "angle between XI-axis and EAST",
                    "standard_name": "angle_of_rotation_from_east_to_x",
                    "units": angle_units,
                },
            ),
        ):
            variable = nc.createVariable(name, "f8", ("eta_rho", "xi_rho"))
            variable.setncatts(attrs)
            variable[:] = array
        created = []
        for name, standard_name in (("u", "sea_water_x_velocity"), ("v", "sea_water_y_velocity")):
            variable = nc.createVariable(
                name, "f4", ("ocean_time", "eta_rho", "xi_rho"), fill_value=np.float32(1e37)
            )
            variable.setncatts(
                {"standard_name": standard_name, "units": "meter second-1", "time": "ocean_time"}
            )
            variable.coordinates = "lon_rho lat_rho ocean_time"
            created.append(variable)
        for k in range(records):
            east, north = (
                np.broadcast_to(c, lat.shape)
                for c in values(np.full(lat.shape, float(k)), lat, lon)
            )
            # East/north onto the grid's axes: the reader turns them back by the angle.
            created[0][k] = east * math.cos(theta) + north * math.sin(theta)
            created[1][k] = -east * math.sin(theta) + north * math.cos(theta)
    return path
