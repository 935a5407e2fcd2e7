"""The checks of what the report reads from run.nc or ensemble.nc, made before anything is
drawn: each array's type, number of dimensions and shape (the map's, per snapshot where it has
snapshots), the cells it names inside the map, and the attributes the page uses as numbers. A
damaged file is refused in one line that names the file and the variable, so that no page is
drawn from it at wrapped or clipped places."""

from __future__ import annotations

import math
from pathlib import Path
from typing import NoReturn

import numpy as np

from kelvane_lab.report.errors import ReportError

__all__ = ["Inputs"]


def _described(values: np.ndarray) -> str:
    return f"a {values.ndim}-D array of {values.dtype} with shape {values.shape}"


class Inputs:
    """The variables and attributes of one dataset, read and checked by name as the payload
    asks for them; every failure is a ReportError whose message starts with the file's name."""

    def __init__(self, ds, path: Path) -> None:
        self.ds = ds
        self.path = path
        codes = self.array("cell_code", 2, integer=True)
        if codes.size == 0:
            self.fail("cell_code is empty: the map has no cells")
        self.rows, self.cols = (int(n) for n in codes.shape)
        self.codes = codes

    def fail(self, text: str) -> NoReturn:
        raise ReportError(f"{str(self.path)!r}: {text}")

    def values(self, name: str) -> np.ndarray:
        """The values of ``name`` as read and decoded (scale, offset, fill values, times),
        which xarray does on first use: a failure there is a damaged variable too."""
        try:
            return np.asarray(self.ds[name].values)
        except (OSError, RuntimeError, ValueError, TypeError, OverflowError) as error:
            reason = str(error).splitlines()[0] if str(error) else type(error).__name__
            self.fail(f"cannot read {name}: {reason}")

    def array(self, name: str, ndim: int, *, integer: bool = False) -> np.ndarray:
        """The values of ``name``: numbers (integers, with ``integer``), ``ndim`` dimensions,
        no infinities."""
        values = self.values(name)
        kinds = "iu" if integer else "iuf"
        if values.dtype.kind not in kinds or values.ndim != ndim:
            kind = "integer" if integer else "numeric"
            self.fail(f"{name} must be a {ndim}-D {kind} array, not {_described(values)}")
        if values.dtype.kind == "f" and np.isinf(values).any():
            self.fail(f"{name} holds infinite values")
        return values

    def grid(self, name: str, *, frames: bool = False, low: float | None = None,
             high: float | None = None) -> np.ndarray:  # fmt: skip
        """A float grid of the map's shape (with ``frames``, a stack of such grids, one per
        snapshot), its values between ``low`` and ``high`` where they are not NaN."""
        values = self.array(name, 3 if frames else 2)
        if values.shape[-2:] != (self.rows, self.cols):
            what = "grids" if frames else "grid"
            self.fail(
                f"{name} has shape {values.shape}: its {what} must have the map's shape "
                f"{(self.rows, self.cols)}"
            )
        values = values.astype(np.float64)
        self.within(name, values, low, high)
        return values

    def within(self, name: str, values: np.ndarray, low: float | None, high: float | None) -> None:
        with np.errstate(invalid="ignore"):
            if low is not None and (values < low).any():
                self.fail(f"{name} holds values below {low:g}")
            if high is not None and (values > high).any():
                self.fail(f"{name} holds values above {high:g}")

    def series(self, name: str, length: int | None = None, *, integer: bool = False) -> np.ndarray:
        """A 1-D array of ``length`` values (any length when None)."""
        values = self.array(name, 1, integer=integer)
        if length is not None and values.size != length:
            self.fail(f"{name} has {values.size} values, not {length}")
        return values

    def cells(self, row_name: str, col_name: str, ndim: int = 1) -> tuple[np.ndarray, np.ndarray]:
        """Matching arrays of rows and columns of cells inside the map."""
        r = self.array(row_name, ndim, integer=True).astype(np.int64)
        c = self.array(col_name, ndim, integer=True).astype(np.int64)
        if r.shape != c.shape:
            self.fail(f"{row_name} has shape {r.shape} and {col_name} {c.shape}: they must match")
        for name, values, size in ((row_name, r, self.rows), (col_name, c, self.cols)):
            if values.size and (values.min() < 0 or values.max() >= size):
                self.fail(f"{name} holds cells outside the map's 0 to {size - 1}")
        return r, c

    def number(self, name: str, *, integer: bool = False, low: float | None = None,
               high: float | None = None) -> float:  # fmt: skip
        """The attribute ``name`` as a finite number (an integer, with ``integer``)."""
        value = self.ds.attrs[name]
        if isinstance(value, np.ndarray) and value.size == 1:
            value = value.reshape(()).item()
        if isinstance(value, np.generic):
            value = value.item()
        kind = "an integer" if integer else "a number"
        wanted = int if integer else int | float
        if isinstance(value, bool) or not isinstance(value, wanted):
            self.fail(f"attribute {name} must be {kind}, not {value!r:.60}")
        number = float(value)
        if not math.isfinite(number):
            self.fail(f"attribute {name} must be finite, not {value!r}")
        if (low is not None and number < low) or (high is not None and number > high):
            if high is None:
                bounds = f"at least {low:g}"
            elif low is None:
                bounds = f"at most {high:g}"
            else:
                bounds = f"between {low:g} and {high:g}"
            self.fail(f"attribute {name} must be {bounds}, not {value!r}")
        return number
