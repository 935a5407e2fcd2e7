"""Memory of a read: what reading a forcing's box and window will hold, checked before anything
is read against a share of the machine's memory.

A fine grid over a large region (a global product at a few hundred metres) puts more points in
a run's box than the machine can hold; read, it would fail midway with an out-of-memory error
that names none of the causes. The read is refused first, with a line naming the file and its
grid's resolution, and what to do: take a coarser product, or subset the file to the box first.
A read that runs out of memory all the same (a limit below the machine's memory) is refused with
the same line.
"""

from __future__ import annotations

from kelvane_lab.forcing.errors import ForcingError
from kelvane_lab.forcing.readers.discovery import Described
from kelvane_lab.forcing.readers.normal_form import Box
from kelvane_lab.forcing.readers.subsetting import Space

__all__ = [
    "MEMORY_SHARE",
    "VALUE_BYTES",
    "check_read",
    "machine_memory",
    "out_of_memory",
    "read_refusal",
]

#: Bytes a value (one point of one record of one component) holds while read: the float64
#: value kept (8), its copy when the blocks are joined (8), and the file's values, their
#: float64 and their ordered copies of the component in flight (up to 32).
VALUE_BYTES = 48
#: The share of the machine's memory a forcing read may take: the run's snapshots, its
#: particles and the map's drift need the rest.
MEMORY_SHARE = 0.5


def machine_memory() -> int | None:
    """The machine's memory in bytes (``limits.physical_memory``), None where unknown."""
    # Imported here: the scenarios import the readers.
    from kelvane_lab.scenarios.settings import limits

    return limits.physical_memory()


def _size(count: float) -> str:
    for unit, scale in (("TB", 1e12), ("GB", 1e9), ("MB", 1e6)):
        if count >= scale:
            return f"{count / scale:,.1f} {unit}"
    return f"{count / 1e3:,.1f} kB"


def _points(space: Space) -> int:
    if space.lat.ndim == 2:
        return int(space.lat.size)
    return int(space.lat.size) * int(space.lon.size)


def read_refusal(
    src: Described, space: Space, records: int, components: int, box: Box | None, beyond: str
) -> str:
    """The line refusing the read of ``records`` records of ``components`` components of
    ``src`` over ``space`` (the part of its grid over ``box``; None: the whole grid), which
    needs more than ``beyond`` says."""
    rows, cols = int(src.ds.sizes[src.y_dim]), int(src.ds.sizes[src.x_dim])
    points = _points(space)
    where = "the box" if box is not None else "the whole grid"
    per_record = points * components * 8
    needed = points * records * components * VALUE_BYTES
    subset = (
        "subset the file to the box first (e.g. `cdo sellonlatbox,WEST,EAST,SOUTH,NORTH` or "
        "`ncks -d lat,SOUTH,NORTH -d lon,WEST,EAST`)"
    )
    if box is not None:
        south, north, west, east = box
        subset = (
            f"subset the file to the box first (e.g. `cdo sellonlatbox,{west:g},{east:g},"
            f"{south:g},{north:g}` or `ncks -d {src.y_dim},{south:g},{north:g} -d "
            f"{src.x_dim},{west:g},{east:g}`)"
        )
    return (
        f"{src.label}: its {rows:,} x {cols:,} grid ({src.y_dim} x {src.x_dim}) puts "
        f"{points:.3g} points in {where}, about {_size(per_record)} a record as float64 and "
        f"{_size(needed)} to read the {records:,} records of the time window, more than "
        f"{beyond}: take a coarser product, or {subset}"
    )


def check_read(
    src: Described, space: Space, records: int, components: int, box: Box | None
) -> None:
    """Refuses, before it starts, a read that would take more than ``MEMORY_SHARE`` of the
    machine's memory (see ``read_refusal``). Raises ForcingError."""
    memory = machine_memory()
    if memory is None:
        return
    allowed = memory * MEMORY_SHARE
    if _points(space) * records * components * VALUE_BYTES <= allowed:
        return
    beyond = (
        f"the {_size(allowed)} a forcing read may take ({MEMORY_SHARE:.0%} of this machine's "
        f"{_size(memory)})"
    )
    raise ForcingError(read_refusal(src, space, records, components, box, beyond))


def out_of_memory(
    src: Described, space: Space, records: int, components: int, box: Box | None
) -> ForcingError:
    """The error of a read that ran out of memory all the same."""
    beyond = "the memory left to this process"
    return ForcingError(read_refusal(src, space, records, components, box, beyond))
