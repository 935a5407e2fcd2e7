"""The valid range of a velocity as CF states it: bounds of the packed type are unpacked (as
unsigned with ``_Unsigned`` true, the ends swapped by a negative scale), others are taken as
given; each widened by half a packing step and a float32 rounding."""

import math

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

from kelvane_lab.forcing.readers.validation import valid_bounds  # noqa: E402


def _var(attrs, encoding=None):
    var = xr.DataArray(np.zeros(3, dtype=np.float64), dims="x", name="u", attrs=attrs)
    var.encoding.update(encoding or {})
    return var


PACKED = {"dtype": np.dtype("int16"), "scale_factor": 0.01, "add_offset": 1.0}
CASES = [
    ("none", {}, {}, None),
    ("unpacked range", {"valid_range": np.float32([-10, 10])}, {}, (-10.0, 10.0)),
    ("unpacked min only", {"valid_min": np.float32(-3)}, {}, (-3.0, math.inf)),
    ("packed range", {"valid_range": np.int16([-1000, 1000])}, PACKED, (-9.0, 11.0)),
    ("packed max, float bound", {"valid_max": np.float64(5.0)}, PACKED, (-math.inf, 5.0)),
    (
        "unsigned packed range",
        {"valid_range": np.int16([0, -1])},
        {**PACKED, "_Unsigned": "true"},
        (1.0, 65535 * 0.01 + 1.0),
    ),
    (
        "negative scale",
        {"valid_range": np.int16([-100, 100])},
        {**PACKED, "scale_factor": -0.5, "add_offset": 0.0},
        (-50.0, 50.0),
    ),
]


@pytest.mark.parametrize(
    ("attrs", "encoding", "expected"), [pytest.param(*c[1:], id=c[0]) for c in CASES]
)
def test_valid_bounds(attrs, encoding, expected):
    bounds = valid_bounds(_var(attrs, encoding))
    if expected is None:
        assert bounds is None
        return
    assert bounds is not None
    packed = "scale_factor" in encoding
    step = abs(encoding.get("scale_factor", 0.0)) / 2 if packed else 0.0
    for got, want, side in zip(bounds, expected, (-1, 1), strict=True):
        if math.isinf(want):
            assert got == want
        else:
            slack = step + 1e-6 * max(abs(v) for v in (*expected, 1.0) if math.isfinite(v))
            assert got == pytest.approx(want + side * slack, abs=1e-9)
