"""The coast of a map: its water cells beside land."""

from __future__ import annotations

import numpy as np

__all__ = ["coastal_cells"]


def coastal_cells(water: np.ndarray) -> np.ndarray:
    """Water cells with land among their eight neighbours (the map's edge is not land)."""
    land = np.pad(~water, 1, constant_values=False)
    rows, cols = water.shape
    near = np.zeros_like(water)
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if dr or dc:
                near |= land[1 + dr : 1 + dr + rows, 1 + dc : 1 + dc + cols]
    return np.asarray(water & near)
