"""The oil library: oil records (bundled ADIOS records, kelvane's generic oils, a user's
directory of records), the properties their weathering needs, and amounts of oil.

Needs adios-db (the analysis extra)."""

from kelvane_lab.oil.amounts import Amount, parse_amount
from kelvane_lab.oil.errors import OilError
from kelvane_lab.oil.properties import OilProperties
from kelvane_lab.oil.records import OilRecord, SearchHit, all_records, find_oil, load_record, search

__all__ = [
    "Amount",
    "OilError",
    "OilProperties",
    "OilRecord",
    "SearchHit",
    "all_records",
    "find_oil",
    "load_record",
    "parse_amount",
    "search",
]
