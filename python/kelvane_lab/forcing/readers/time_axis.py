"""A source's time axis, read from its file in pieces: a file of millions of records costs what
its run's window costs.

The file's times are decoded (CF units, as xarray decodes them) a piece of ``PIECE`` records at
a time: once through, to check that every record has a time and that they increase strictly
(``validation.check_times``, its messages the same), then only where a window is searched for
(a binary search reading one time per probe) and over the window's records. The readers keep
no copy of the whole axis, as the file's values or as dates (a NetCDF file is opened without
indexes, ``products.cf``). Still read whole: the times of a C-grid's two faces, compared when
NEMO's files are paired (``staggering``), those counted from no date (``time_origin``) and a
GRIB file's, decoded in a process of its own."""

from __future__ import annotations

from collections.abc import Iterator
from typing import overload

import numpy as np
import xarray as xr

from kelvane_lab.forcing.readers.validation import check_times

__all__ = ["PIECE", "TimeAxis"]

#: Records decoded at a time when the whole axis is checked.
PIECE = 65_536


class TimeAxis:
    """The times of a source's records, datetime64[ns], strictly increasing, indexed as a
    NumPy array of them (an integer gives one time, a slice an array) and searched as one
    (``searchsorted``), read from the file as asked."""

    def __init__(self, var: xr.DataArray) -> None:
        # The variable itself, lazily indexed: each read decodes what it reads alone.
        self._var = var.variable
        self.size = int(var.shape[0])

    def __len__(self) -> int:
        return self.size

    def _read(self, key: slice) -> np.ndarray:
        return np.asarray(self._var[key].values, dtype="datetime64[ns]")

    @overload
    def __getitem__(self, key: int) -> np.datetime64: ...

    @overload
    def __getitem__(self, key: slice) -> np.ndarray: ...

    def __getitem__(self, key: int | slice) -> np.datetime64 | np.ndarray:
        if isinstance(key, slice):
            return self._read(key)
        k = int(key)
        if k < 0:
            k += self.size
        if not 0 <= k < self.size:
            raise IndexError(f"record {key} of {self.size}")
        time: np.datetime64 = self._read(slice(k, k + 1))[0]
        return time

    def time(self, k: int) -> np.datetime64:
        """The time of record ``k`` (negative: from the end)."""
        return self[k]

    def searchsorted(self, value: np.datetime64, side: str = "left") -> int:
        """Where ``value`` would go among the times, as ``np.searchsorted`` says (``side``
        ``"left"``: before an equal time, ``"right"``: after it), by a binary search reading
        one time per probe."""
        low, high = 0, self.size
        while low < high:
            middle = (low + high) // 2
            time = self.time(middle)
            before = time < value if side == "left" else time <= value
            if before:
                low = middle + 1
            else:
                high = middle
        return low

    def pieces(self) -> Iterator[np.ndarray]:
        """The times, ``PIECE`` records at a time, in order."""
        for start in range(0, self.size, PIECE):
            yield self._read(slice(start, start + PIECE))

    def check(self, label: str, name: str) -> None:
        """Raises ForcingError for a record without a time or times that do not increase
        strictly (``validation.check_times``), read piece by piece."""
        check_times(label, name, self.pieces())
