"""GRIB files of ERA5 and GFS winds, read through cfgrib (the grib extra): recognised by their
content, the 10 m wind taken from the hypercube holding it, along its valid times."""

import os

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.normal_form import Source
from kelvane_lab.forcing.readers.products.base import Finder, Opened, Product

__all__ = ["GRIB_SUFFIXES", "PRODUCT"]

# A file with one of these names that holds no GRIB message is refused as such.
GRIB_SUFFIXES = (".grib", ".grb", ".grib1", ".grib2", ".grb2")
# The height above ground of the winds taken, metres.
WIND_HEIGHT = 10.0


def _claims(source: Source) -> bool:
    """Whether ``source`` is a GRIB file: a GRIB message of edition 1 or 2 within its first
    kilobyte (after any bulletin header). A file named as GRIB that holds none is refused."""
    if isinstance(source, xr.Dataset):
        return False
    label = os.fspath(source)
    try:
        with open(label, "rb") as file:
            head = file.read(1024)
    except OSError:
        return False
    # "GRIB", then the edition number in the indicator section's eighth byte.
    at = head.find(b"GRIB")
    if not head.startswith((b"CDF", b"\x89HDF")) and 0 <= at < len(head) - 7:
        if head[at + 7] in (1, 2):
            return True
    if os.path.splitext(label)[1].lower() in GRIB_SUFFIXES:
        raise ForcingError(f"{label}: not a GRIB file (no GRIB message at its start)")
    return False


def _open(
    source: Source, index: int, kind: str, variables: tuple[str, str] | None, find: Finder
) -> Opened:
    """A GRIB file through cfgrib, as one Dataset of the hypercube holding the velocities.

    cfgrib splits a file into hypercubes of one level type and level each (a GFS file has
    dozens); those holding winds at another height than 10 m are left out. The velocities'
    times are their valid times: a forecast's reference time plus its step, one record per
    valid time (of several runs in one file, the latest run's).
    """
    assert not isinstance(source, xr.Dataset)
    label = os.fspath(source)
    try:
        import cfgrib
    except (ImportError, RuntimeError) as error:
        # cfgrib raises RuntimeError when the ecCodes library cannot be loaded.
        raise ForcingError(
            f"{label}: a GRIB file; reading GRIB needs the grib extra "
            f"(pip install 'kelvane[grib]'): {str(error).splitlines()[0] if str(error) else ''}"
        ) from None
    try:
        # No index file written beside the input.
        cubes = cfgrib.open_datasets(label, backend_kwargs={"indexpath": ""}, cache=False)
    except Exception as error:  # cfgrib and ecCodes raise many kinds
        first = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ForcingError(f"{label}: not a readable GRIB file ({first})") from None

    def close() -> None:
        for cube in cubes:
            cube.close()

    try:
        # Each variable's first hypercube (cfgrib gives each parameter its own).
        holding: dict[str, xr.Dataset] = {}
        for cube in cubes:
            if kind == "winds":
                if not _at_wind_height(cube):
                    continue
                if "heightAboveGround" in cube.dims:
                    cube = cube.sel(heightAboveGround=[WIND_HEIGHT])
            for name in cube.data_vars:
                holding.setdefault(str(name), cube)
        # The search by standard name and usual names, over the variables' attributes alone.
        catalogue = xr.Dataset(
            {name: ((), 0.0, cube[name].attrs) for name, cube in holding.items()}
        )
        try:
            east, north, _ = find(catalogue, label, kind, variables)
        except ForcingError:
            found = sorted({str(name) for cube in cubes for name in cube.data_vars})
            height = f" at {WIND_HEIGHT:g} m" if kind == "winds" else ""
            raise ForcingError(
                f"{label}: no eastward/northward {kind}{height} "
                f"found among the GRIB variables: {', '.join(found) or 'none'}"
            ) from None
        try:
            both = xr.merge(
                [holding[east][[east]], holding[north][[north]]],
                join="exact",
                compat="override",
                combine_attrs="drop_conflicts",
            )
        except ValueError:
            raise ForcingError(
                f"{label}: the GRIB fields {east} and {north} differ in grid or times"
            ) from None
        chosen = _by_valid_time(both)
        chosen.set_close(close)
        return Opened(label, chosen, True)
    except BaseException:
        close()
        raise


def _at_wind_height(cube: xr.Dataset) -> bool:
    """Whether a GRIB hypercube can hold 10 m winds: a surface field (ERA5's 10u/10v) or
    heights above ground that include 10 m (GFS's UGRD/VGRD)."""
    if "heightAboveGround" not in cube.coords:
        return True
    heights = np.atleast_1d(np.asarray(cube["heightAboveGround"].values, dtype=np.float64))
    return bool(np.isclose(heights, WIND_HEIGHT).any())


def _by_valid_time(cube: xr.Dataset) -> xr.Dataset:
    """A GRIB hypercube along its valid times: cfgrib's reference ``time`` and forecast
    ``step`` become one ``valid_time`` dim (without a copy of the data)."""
    if "valid_time" not in cube.coords:
        return cube
    valid = cube["valid_time"]
    if valid.ndim == 0:
        return cube.expand_dims("valid_time")
    if valid.ndim == 1:
        return cube.swap_dims({valid.dims[0]: "valid_time"})
    if valid.ndim != 2:
        return cube
    # Several runs of several steps: each valid time from the latest run that has it. cfgrib
    # fills the steps a run lacks with NaN, so each (run, step) field is looked at, one at a
    # time.
    stamps = np.asarray(valid.values, dtype="datetime64[ns]").astype(np.int64)
    missing = np.datetime64("NaT", "ns").astype(np.int64)
    first = cube[next(iter(cube.data_vars))]
    latest: dict[int, tuple[int, int]] = {}
    for run, step in np.ndindex(stamps.shape):
        if stamps[run, step] == missing:
            continue
        field = first.isel({valid.dims[0]: run, valid.dims[1]: step}).values
        if not np.isnan(field).all():
            latest[int(stamps[run, step])] = (run, step)
    kept = sorted(latest)
    picks = {
        dim: xr.DataArray([latest[t][axis] for t in kept], dims="record")
        for axis, dim in enumerate(valid.dims)
    }
    return cube.isel(picks).swap_dims({"record": "valid_time"})


PRODUCT = Product(
    name="GRIB (ERA5, GFS)",
    time_names=("valid_time",),
    claims=_claims,
    open=_open,
)
