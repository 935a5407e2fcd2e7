"""Maps bundled with kelvane_lab and the conversion of a ``map`` argument into cell codes."""

import os
from pathlib import Path

import numpy as np
import numpy.typing as npt

from kelvane_lab import _native

# A ``map`` argument: None (the default map), a map file's path or an array of cell codes.
MapSource = npt.ArrayLike | os.PathLike[str] | None

MAPS_DIR = Path(__file__).parent
DEFAULT_MAP = MAPS_DIR / "saronic_gulf_64.csv"


def bundled_map_names() -> list[str]:
    """Names of the maps bundled with kelvane_lab, sorted (``saronic_gulf``, ...).

    >>> "saronic_gulf" in bundled_map_names()
    True
    >>> bundled_map_path("saronic_gulf").name
    'saronic_gulf.csv'
    """
    return sorted(path.stem for path in MAPS_DIR.glob("*.csv"))


def bundled_map_path(name: str) -> Path:
    """The map file of the bundled map ``name`` (``"saronic_gulf"`` or ``"saronic_gulf.csv"``).

    Its georeference, when it has one, lies beside it (``kelvane_lab.maps.georef.load_georef``).
    """
    stem = name.removesuffix(".csv")
    path = MAPS_DIR / f"{stem}.csv"
    if "/" in stem or "\\" in stem or not path.is_file():
        raise ValueError(
            f"no bundled map named {name!r}; bundled maps: {', '.join(bundled_map_names())}"
        )
    return path


def load_maps(
    source: MapSource | list[MapSource] | tuple[MapSource, ...] = None,
) -> list[np.ndarray]:
    """The cell codes of a ``map`` argument: one map (see ``load_map``), or each map of a list
    or tuple of them."""
    if isinstance(source, list | tuple):
        if not source:
            raise ValueError("map must not be an empty list")
        return [load_map(entry) for entry in source]
    return [load_map(source)]


def load_map(source: MapSource = None) -> np.ndarray:
    """Returns the (R, C) int32 cell codes (1 water, anything else land) of ``source``.

    ``source`` is None (the bundled 64 x 64 Saronic Gulf map), the path of a map file in the
    simulator's format (``str`` or ``os.PathLike``), or a 2-D array-like of integers.
    """
    if source is None:
        source = DEFAULT_MAP
    if isinstance(source, str | os.PathLike):
        path = Path(source)
        if not path.is_file():
            raise FileNotFoundError(f"map file not found: {str(path)!r}")
        return np.ascontiguousarray(_native.read_map(str(path)))
    codes = np.asarray(source)
    if codes.ndim != 2:
        raise ValueError(f"a map array must be 2-D (rows, columns), got shape {codes.shape}")
    if codes.dtype.kind not in "iub":
        raise TypeError(f"a map array must hold integers, got dtype {codes.dtype}")
    info = np.iinfo(np.int32)
    if codes.size and (codes.min() < info.min or codes.max() > info.max):
        raise ValueError("map codes must fit in 32-bit integers")
    return np.ascontiguousarray(codes, dtype=np.int32)
