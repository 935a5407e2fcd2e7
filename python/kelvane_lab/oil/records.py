"""Oil records: the ADIOS Oil Database records bundled with kelvane, kelvane's own generic oils
(written as ADIOS records too), a user's directory of records and single record files; finding
one by its id or name, and searching them.

A record is a JSON file of the ADIOS data model (NOAA's ``noaa-oil-data`` repository holds
them as ``data/oil/XX/XXnnnnn.json``), read with adios-db. The user's directory comes from the
``records_dir`` argument, else the ``KELVANE_OIL_RECORDS`` environment variable; a record there
replaces a bundled one of the same id.
"""

from __future__ import annotations

import difflib
import json
import os
from collections.abc import Iterator
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING, Any

from kelvane_lab.oil.errors import OilError

if TYPE_CHECKING:
    from adios_db.models.oil.oil import Oil

    from kelvane_lab.oil.properties import OilProperties

__all__ = [
    "BUNDLED_DIR",
    "RECORDS_ENV",
    "OilRecord",
    "SearchHit",
    "all_records",
    "find_oil",
    "load_record",
    "search",
]

BUNDLED_DIR = Path(__file__).parent / "data"
RECORDS_ENV = "KELVANE_OIL_RECORDS"
# Ids of the oils kelvane defines itself (KV-GEN-LIGHT, ...).
GENERIC_PREFIX = "KV-GEN-"
# How many close names an unknown name's error suggests.
SUGGESTIONS = 3


@dataclass(frozen=True)
class OilRecord:
    """One oil record: its id, name and metadata as the JSON file gives them, where it comes
    from (``source``: "bundled", "generic" or the user file's path) and the file itself."""

    oil_id: str
    name: str
    product_type: str
    api: float | None
    location: str
    labels: tuple[str, ...]
    source: str
    path: Path

    @cached_property
    def oil(self) -> Oil:
        """The record as adios-db's ``Oil`` (read once)."""
        from adios_db.models.oil.oil import Oil

        try:
            return Oil.from_py_json(_read_json(self.path))
        except OilError:
            raise
        except Exception as error:  # adios-db raises whatever its parsing meets
            raise OilError(f"{self.path}: not an ADIOS oil record ({error})") from None

    def properties(self) -> OilProperties:
        """The oil's properties for weathering, the record's own where plausible and estimated
        otherwise (:func:`kelvane_lab.oil.properties.oil_properties`)."""
        from kelvane_lab.oil.properties import oil_properties

        return oil_properties(self)

    @property
    def label(self) -> str:
        """``name (id)``, as messages name the record."""
        return f"{self.name} ({self.oil_id})"


@dataclass(frozen=True)
class SearchHit:
    """One line of :func:`search`'s result."""

    oil_id: str
    name: str
    product_type: str
    api: float | None
    source: str


def _read_json(path: Path) -> dict[str, Any]:
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise OilError(f"{path}: not a JSON file ({error})") from None
    if not isinstance(data, dict):
        raise OilError(f"{path}: not an ADIOS oil record (a JSON object)")
    return data


def load_record(path: str | os.PathLike[str], source: str | None = None) -> OilRecord:
    """The record in the ADIOS JSON file ``path`` (its metadata read; the whole record when it
    is used). ``source`` defaults to the path."""
    path = Path(path)
    data = _read_json(path)
    metadata = data.get("metadata")
    oil_id = data.get("oil_id")
    if not isinstance(oil_id, str) or not oil_id or not isinstance(metadata, dict):
        raise OilError(f"{path}: not an ADIOS oil record (no oil_id or metadata)")
    name = metadata.get("name")
    if not isinstance(name, str) or not name.strip():
        raise OilError(f"{path}: oil record {oil_id} has no name")
    api = metadata.get("API")
    labels = metadata.get("labels") or []
    return OilRecord(
        oil_id=oil_id,
        name=name,
        product_type=str(metadata.get("product_type") or ""),
        api=float(api) if isinstance(api, int | float) and not isinstance(api, bool) else None,
        location=str(metadata.get("location") or ""),
        labels=tuple(str(label) for label in labels) if isinstance(labels, list) else (),
        source=str(path) if source is None else source,
        path=path,
    )


def _directory_records(directory: Path) -> Iterator[OilRecord]:
    if not directory.is_dir():
        raise OilError(f"oil records directory {str(directory)!r} does not exist")
    for path in sorted(directory.rglob("*.json")):
        yield load_record(path)


def user_records_dir(records_dir: str | os.PathLike[str] | None = None) -> Path | None:
    """The user's directory of records: ``records_dir``, else ``$KELVANE_OIL_RECORDS``, else
    none."""
    if records_dir is not None:
        return Path(records_dir)
    env = os.environ.get(RECORDS_ENV)
    return Path(env) if env else None


def all_records(*, records_dir: str | os.PathLike[str] | None = None) -> list[OilRecord]:
    """Every record known: the generic oils, the bundled records and those of the user's
    directory (which replace bundled ones of the same id), in that order."""
    by_id: dict[str, OilRecord] = {}
    for path in sorted(BUNDLED_DIR.glob("*.json")):
        source = "generic" if path.stem.startswith(GENERIC_PREFIX) else "bundled"
        record = load_record(path, source)
        by_id[record.oil_id] = record
    directory = user_records_dir(records_dir)
    if directory is not None:
        for record in _directory_records(directory):
            by_id[record.oil_id] = record
    return sorted(by_id.values(), key=lambda r: (r.source != "generic", r.source, r.oil_id))


def find_oil(name_or_id: str, *, records_dir: str | os.PathLike[str] | None = None) -> OilRecord:
    """The record of id or name ``name_or_id`` (both matched case-insensitively, the id first),
    or the record in the JSON file of that path. An unknown name is refused with the closest
    names; a name that several records carry, with their ids."""
    text = name_or_id.strip()
    if not text:
        raise OilError("no oil given; name an oil or give its id (kelvane oils search TEXT)")
    if text.lower().endswith(".json") or os.sep in text:
        path = Path(text)
        if path.is_file():
            return load_record(path)
        raise OilError(f"oil record file {text!r} does not exist")
    records = all_records(records_dir=records_dir)
    key = text.casefold()
    by_id = [r for r in records if r.oil_id.casefold() == key]
    if by_id:
        return by_id[0]
    by_name = [r for r in records if r.name.strip().casefold() == key]
    if len(by_name) == 1:
        return by_name[0]
    if by_name:
        ids = ", ".join(r.oil_id for r in by_name)
        raise OilError(f"oil name {text!r} is ambiguous: records {ids} carry it; give the id")
    names = {r.name.strip().casefold(): r for r in records}
    by_key = {r.oil_id.casefold(): r for r in records}
    close = difflib.get_close_matches(key, [*names, *by_key], n=SUGGESTIONS * 2, cutoff=0.6)
    suggested: list[str] = []
    for match in close:
        record = names.get(match) or by_key[match]
        if record.label not in suggested:
            suggested.append(record.label)
    hint = (
        f"closest: {', '.join(suggested[:SUGGESTIONS])}"
        if suggested
        else "kelvane oils search TEXT lists the oils"
    )
    raise OilError(f"unknown oil {text!r}; {hint}")


def search(text: str, *, records_dir: str | os.PathLike[str] | None = None) -> list[SearchHit]:
    """The records whose name, id, location or labels hold every word of ``text``
    (case-insensitively); every record for an empty ``text``."""
    words = text.casefold().split()
    hits = []
    for record in all_records(records_dir=records_dir):
        haystack = " ".join([record.name, record.oil_id, record.location, *record.labels])
        haystack = haystack.casefold()
        if all(word in haystack for word in words):
            hits.append(
                SearchHit(
                    record.oil_id, record.name, record.product_type, record.api, record.source
                )
            )
    return hits
