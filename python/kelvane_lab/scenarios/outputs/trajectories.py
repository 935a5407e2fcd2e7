"""A run's particles as trajectories: the CF discrete-sampling-geometry form that drift and
GIS tools read (``featureType = "trajectory"``).

A run on forcing numbers its particles in the order of release and keeps, at every snapshot,
each particle's number and whether a coast stopped its last move. From that its trajectory
Dataset has one trajectory per particle released, sampled at every snapshot (dimensions
trajectory x time): the particle's latitude and longitude while it is on the map, and its status
(active, stranded beside a coast, left the map; the fill value before its release).
"""

from __future__ import annotations

from collections.abc import Hashable
from pathlib import Path

import numpy as np
import xarray as xr

from kelvane_lab.scenarios.outputs.cf import (
    TRAJECTORY_STATUS,
    TRAJECTORY_VARIABLES,
    extent_attributes,
)

__all__ = ["trajectories", "write_trajectories"]

# Chunks of this many particles times this many snapshots: a trajectory, or a snapshot of every
# particle, is read from few chunks, and a chunk stays well under a megabyte.
CHUNK_TRAJECTORIES = 1024
CHUNK_TIMES = 128

FILL_STATUS = np.int8(-1)


def _variable(name: str, data: object, **attrs: object) -> tuple:
    described = TRAJECTORY_VARIABLES[name]
    return described.dims, data, {**described.attrs(), **attrs}


def trajectories(run: xr.Dataset) -> xr.Dataset:
    """The trajectory Dataset of a run that followed its particles (a run on forcing).

    Raises ValueError for a run without particle numbers or latitudes (a run without forcing).
    """
    missing = [
        name
        for name in ("particle_id", "particle_stranded", "released", "particle_lat")
        if name not in run.variables
    ]
    if missing:
        raise ValueError(
            "trajectories need a run on forcing, which numbers its particles; this run has no "
            + ", ".join(missing)
        )
    ids = run["particle_id"].values
    # Decoded from a file, the integer variables with a fill value come back as floats with NaN.
    valid = np.isfinite(ids) & (ids >= 0)
    numbers = np.where(valid, ids, 0).astype(np.int64)
    stranded = np.where(valid, run["particle_stranded"].values, 0).astype(np.int8)
    released = run["released"].values.astype(np.int64)
    lat_in = run["particle_lat"].values
    lon_in = run["particle_lon"].values
    times, count = ids.shape[0], int(released.max(initial=0))

    lat = np.full((count, times), np.nan, dtype=np.float32)
    lon = np.full((count, times), np.nan, dtype=np.float32)
    status = np.full((count, times), FILL_STATUS, dtype=np.int8)
    # An oil spill's: each particle's oil while it is followed.
    oil = {
        name: (np.asarray(run[source].values), np.full((count, times), np.nan, np.float32))
        for name, source in (
            ("mass_oil", "particle_mass"),
            ("water_fraction", "particle_water_fraction"),
        )
        if source in run.variables
    }
    everyone = np.arange(count)
    for t in range(times):
        status[everyone < released[t], t] = TRAJECTORY_STATUS["left_the_map"]
        here = numbers[t][valid[t]]
        lat[here, t] = lat_in[t][valid[t]]
        lon[here, t] = lon_in[t][valid[t]]
        for values, out in oil.values():
            out[here, t] = values[t][valid[t]]
        status[here, t] = np.where(
            stranded[t][valid[t]] == 1, TRAJECTORY_STATUS["stranded"], TRAJECTORY_STATUS["active"]
        )

    coords: dict[str, object] = {
        "trajectory": _variable("trajectory", np.arange(count, dtype=np.int32)),
        "time": _variable("time", run["time"].values),
        "lat": _variable("lat", lat),
        "lon": _variable("lon", lon),
    }
    data = {"status": _variable("status", status, _FillValue=FILL_STATUS)}
    for name, (_, out) in oil.items():
        data[name] = _variable(name, out)
    if "depth" in run.coords:
        coords["depth"] = run["depth"].variable
    attrs = dict(run.attrs)
    attrs.update(
        {
            "featureType": "trajectory",
            "title": run.attrs.get("title", "kelvane run").replace(
                "spill scenario", "spill scenario particle trajectories"
            ),
            "summary": "The run's particles, one trajectory per particle released, sampled at "
            "every snapshot: latitude, longitude and status (active, stranded beside a coast, "
            "left the map).",
            "id": str(run.attrs.get("id", "kelvane_run")).replace(
                "kelvane_run_", "kelvane_trajectories_", 1
            ),
        }
    )
    if np.isfinite(lat).any():
        # The box the particles span, rather than the map's.
        attrs.update(
            extent_attributes(
                (
                    float(np.nanmin(lat)),
                    float(np.nanmax(lat)),
                    float(np.nanmin(lon)),
                    float(np.nanmax(lon)),
                )
            )
        )
    return xr.Dataset(data, coords=coords, attrs=attrs)


def write_trajectories(ds: xr.Dataset, path: Path) -> None:
    """NetCDF-4, the particle variables compressed in chunks of at most
    ``CHUNK_TRAJECTORIES`` x ``CHUNK_TIMES``; times as float64 in CF time units."""
    count, times = ds.sizes["trajectory"], ds.sizes["time"]
    chunks = (max(1, min(count, CHUNK_TRAJECTORIES)), max(1, min(times, CHUNK_TIMES)))
    names = [n for n in ("lat", "lon", "status", "mass_oil", "water_fraction") if n in ds]
    encoding: dict[Hashable, dict[str, object]] = {
        name: {"zlib": True, "complevel": 4, **({"chunksizes": chunks} if count else {})}
        for name in names
    }
    for name in names:
        if name != "status":
            encoding[name]["_FillValue"] = np.float32(np.nan)
    encoding["time"] = {"dtype": "float64", "_FillValue": None}
    ds.to_netcdf(path, engine="netcdf4", encoding=encoding)
