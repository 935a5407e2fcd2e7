"""Stacking forecast members: sources carrying an ensemble forecast's members (along the member
dimension ``discovery`` found) are joined member by member, and the members stacked along a
leading ``member`` dim of the normal form, in the files' order, its coordinate the files' member
values. Every source must have the same members. A member dimension of length one is fixed at
its one member, as any other dimension of length one, and leaves no ``member`` dim."""

import dataclasses

import numpy as np
import xarray as xr

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import Described
from kelvane_lab.forcing.readers.joining import join
from kelvane_lab.forcing.readers.normal_form import Box
from kelvane_lab.forcing.readers.products.ensembles import MEMBER_STANDARD_NAME

__all__ = ["stack_members"]


def _member_values(src: Described) -> np.ndarray:
    """The forecast members' coordinate values of a source (their positions when it has none)."""
    assert src.member_dim is not None
    if src.member_dim in src.ds.variables:
        return np.asarray(src.ds[src.member_dim].values)
    return np.arange(src.ds.sizes[src.member_dim])


def _listed(values: np.ndarray) -> str:
    return ", ".join(str(v) for v in values.tolist())


def stack_members(
    sources: list[Described],
    kind: str,
    box: Box | None,
    start: np.datetime64 | None,
    end: np.datetime64 | None,
    margin: int,
) -> xr.Dataset:
    """``join`` of the sources, member by member when they carry forecast members: the members
    stacked along a leading ``member`` dim. Raises ForcingError."""
    with_members = [s for s in sources if s.member_dim is not None]
    if not with_members:
        return join(sources, kind, box, start, end, margin)
    first = with_members[0]
    values = _member_values(first)
    for src in sources:
        if src.member_dim is None:
            raise ForcingError(
                f"{src.label}: has no forecast members but {first.label} has {values.size} "
                f"along {first.member_dim}"
            )
        other = _member_values(src)
        if other.shape != values.shape or not (other == values).all():
            raise ForcingError(
                f"{src.label}: its forecast members ({src.member_dim} {_listed(other)}) differ "
                f"from {first.label}'s ({first.member_dim} {_listed(values)})"
            )
    parts = []
    for member in range(values.size):
        picked = [dataclasses.replace(s, fixed={**s.fixed, s.member_dim: member}) for s in sources]
        parts.append(join(picked, kind, box, start, end, margin, values.size))
    result = parts[0].copy()
    for name in ("eastward", "northward"):
        stacked = np.stack([part[name].values for part in parts])
        result[name] = (("member", *parts[0][name].dims), stacked, parts[0][name].attrs)
    result = result.assign_coords(member=("member", values))
    result["member"].attrs.update(
        standard_name=MEMBER_STANDARD_NAME,
        long_name=f"forecast member ({first.member_dim} in the file)",
    )
    result.attrs.update(forecast_members=values.size, member_dimension=first.member_dim)
    return result
