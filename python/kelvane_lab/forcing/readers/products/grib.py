"""GRIB files of ERA5 and GFS winds, read through cfgrib (the grib extra): recognised by their
content, the 10 m wind taken from the hypercube holding it, along its valid times."""

import contextlib
import faulthandler
import gc
import logging
import multiprocessing
import os
import signal
import sys
import tempfile
from collections.abc import Iterator
from multiprocessing.connection import Connection
from typing import Any

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.normal_form import Source
from kelvane_lab.forcing.readers.products.base import Finder, Opened, Product
from kelvane_lab.forcing.readers.validation import first_line, quiet

__all__ = ["GRIB_SUFFIXES", "PRODUCT"]

# A file with one of these names that holds no GRIB message is refused as such.
GRIB_SUFFIXES = (".grib", ".grb", ".grib1", ".grib2", ".grb2")
# The child process decoding a file checks its fields in parts of about this many bytes.
DECODED_BYTES = 64 * 2**20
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

    The file is decoded first in a child process (``_decoded_apart``), so that a file that
    makes ecCodes crash or abort takes the child down, not the run: the file is then refused
    in one line. Once the child has decoded it, the same decoding is done here, with ecCodes'
    and cfgrib's own messages kept out of the terminal.
    """
    assert not isinstance(source, xr.Dataset)
    label = os.fspath(source)
    try:
        import cfgrib  # noqa: F401
    except (ImportError, RuntimeError) as error:
        # cfgrib raises RuntimeError when the ecCodes library cannot be loaded.
        raise ForcingError(
            f"{label}: a GRIB file; reading GRIB needs the grib extra "
            f"(pip install 'kelvane[grib]'): {str(error).splitlines()[0] if str(error) else ''}"
        ) from None
    with tempfile.TemporaryDirectory(prefix="kelvane-grib-") as folder:
        # The child's index of the file's messages, so that they are scanned once.
        index_file = os.path.join(folder, "messages.idx")
        _decoded_apart(label, kind, variables, find, index_file)
        with _silenced():
            return _open_cubes(label, kind, variables, find, index_file)


def _open_cubes(
    label: str, kind: str, variables: tuple[str, str] | None, find: Finder, index: str
) -> Opened:
    """cfgrib's hypercubes of the file, the velocities' picked and along their valid times.

    cfgrib splits a file into hypercubes of one level type and level each (a GFS file has
    dozens); those holding winds at another height than 10 m are left out. The velocities'
    times are their valid times: a forecast's reference time plus its step, one record per
    valid time (of several runs in one file, the latest run's). The index of its messages is
    kept in the file ``index`` (none is written beside the input).
    """
    import cfgrib

    try:
        cubes = cfgrib.open_datasets(label, backend_kwargs={"indexpath": index}, cache=False)
    except Exception as error:  # cfgrib and ecCodes raise many kinds
        raise ForcingError(f"{label}: not a readable GRIB file ({first_line(error)})") from None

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


@contextlib.contextmanager
def _silenced() -> Iterator[list[logging.LogRecord]]:
    """ecCodes' messages (written to the process's standard error) and cfgrib's log records
    kept out of the terminal, and the library's warnings; yields cfgrib's records."""
    records: list[logging.LogRecord] = []

    class Keep(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            records.append(record)

    logger = logging.getLogger("cfgrib")
    handler, propagate = Keep(), logger.propagate
    logger.addHandler(handler)
    logger.propagate = False
    saved = None
    try:
        sys.stderr.flush()
        saved = os.dup(2)
        with open(os.devnull, "wb") as devnull:
            os.dup2(devnull.fileno(), 2)
    except OSError:
        saved = None
    try:
        with quiet():
            yield records
    finally:
        if saved is not None:
            os.dup2(saved, 2)
            os.close(saved)
        logger.removeHandler(handler)
        logger.propagate = propagate


def _decode(
    label: str, kind: str, variables: tuple[str, str] | None, find: Finder, index: str
) -> str | None:
    """Opens and decodes the velocities of a GRIB file as the reading does, record by record;
    the ForcingError message it gives, or None when it decodes."""
    with _silenced() as records:
        try:
            opened = _open_cubes(label, kind, variables, find, index)
        except ForcingError as error:
            return str(error)
        with opened.ds as ds:
            for name in ds.data_vars:
                var = ds[name]
                leading = var.dims[0] if var.ndim > 2 else None
                count = var.sizes[leading] if leading is not None else 1
                # In parts of about DECODED_BYTES, so that memory stays bounded.
                per_record = max(var.size // count * var.dtype.itemsize, 1)
                step = max(DECODED_BYTES // per_record, 1)
                for first in range(0, count, step):
                    part = (
                        var if leading is None else var.isel({leading: slice(first, first + step)})
                    )
                    try:
                        part.load()
                    except Exception as error:
                        return f"{label}: not a readable GRIB file ({first_line(error)})"
    corrupted = [r for r in records if r.levelno >= logging.WARNING]
    if corrupted:
        return f"{label}: not a readable GRIB file (cfgrib: {corrupted[0].getMessage()})"
    return None


def _child(
    conn: Connection,
    label: str,
    kind: str,
    variables: tuple[str, str] | None,
    find: Finder,
    index: str,
) -> None:
    # A crash here is reported by the parent in one line, not by a dump of the stacks.
    faulthandler.disable()
    try:
        conn.send(_decode(label, kind, variables, find, index))
    except BaseException as error:
        conn.send(f"{label}: not a readable GRIB file ({first_line(error)})")
    finally:
        conn.close()


def _decoded_apart(
    label: str, kind: str, variables: tuple[str, str] | None, find: Finder, index: str
) -> None:
    """Decodes the file in a child process (forked where the platform can), which leaves the
    index of its messages in the file ``index``; raises ForcingError when the child finds a
    fault or dies decoding it.

    A forked child starts with the garbage collector off, and so never collects what it
    inherits: the caller's garbage may hold objects whose finalizers wait for threads that a
    forked process does not have (an env's worker threads, for one), and would hang it."""
    methods = multiprocessing.get_all_start_methods()
    context: Any = multiprocessing.get_context("fork" if "fork" in methods else "spawn")
    receive, send = context.Pipe(duplex=False)
    with quiet():
        child = context.Process(
            target=_child, args=(send, label, kind, variables, find, index), daemon=True
        )
        collecting = gc.isenabled()
        gc.disable()
        try:
            child.start()
        finally:
            if collecting:
                gc.enable()
    send.close()
    try:
        message = receive.recv() if receive.poll(None) else None
    except EOFError:
        message = None
    finally:
        receive.close()
        child.join()
    if message is not None:
        raise ForcingError(message)
    if child.exitcode != 0:
        code = child.exitcode or 0
        how = f"signal {signal.Signals(-code).name}" if code < 0 else f"exit code {code}"
        raise ForcingError(f"{label}: not a readable GRIB file (ecCodes failed on it: {how})")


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
