"""Text from the outputs is bounded before it goes into a page: each string to MAX_TEXT
characters (ending in an ellipsis), lists and objects to MAX_ITEMS entries, so that a huge title
or attribute makes an ordinary page."""

import json
import shutil

import pytest
import xarray as xr
from kelvane_lab.report import read_payload, write_report
from kelvane_lab.report.text import MAX_ITEMS, MAX_TEXT, bounded, bounded_text

HUGE = 10_000_000
# A page's bytes per character of text, at most: HTML escapes ("&amp;" for "&") and JSON's
# "\u0026" take six.
BYTES_PER_CHARACTER = 6


def copied(bay_dirs, tmp_path, change=None, kind="run"):
    """A copy of the bay's folder with change(ds) applied to its NetCDF file."""
    folder = tmp_path / kind
    shutil.copytree(bay_dirs[kind], folder)
    if change is not None:
        path = folder / f"{kind}.nc"
        with xr.open_dataset(path, decode_timedelta=False) as ds:
            ds = ds.load()
        change(ds)
        path.unlink()
        ds.to_netcdf(path)
    return folder


def test_a_ten_megabyte_title_makes_an_ordinary_page(bay_dirs, tmp_path):
    plain = write_report(copied(bay_dirs, tmp_path / "plain")).stat().st_size
    title = "&" * HUGE
    folder = copied(bay_dirs, tmp_path / "huge", lambda ds: ds.attrs.__setitem__("title", title))
    page = write_report(folder)
    # The title stands in <title>, in <h1>, in the data and among the attributes.
    assert page.stat().st_size < plain + 4 * MAX_TEXT * BYTES_PER_CHARACTER
    shown = read_payload(folder)["title"]
    assert shown == "&" * (MAX_TEXT - 1) + "\u2026"


def set_attributes(**values):
    return lambda ds: ds.attrs.update(values)


def many_attributes(ds):
    ds.attrs.update({f"extra_{k}": k for k in range(3 * MAX_ITEMS)})


# (change, read from the payload, what it must be)
CASES = {
    "summary": (set_attributes(summary="s" * HUGE), lambda p: p["summary"], "s" * (MAX_TEXT - 1) + "\u2026"),  # noqa: E501
    "attribute value": (set_attributes(comment="c" * HUGE), lambda p: p["attributes"]["comment"], "c" * (MAX_TEXT - 1) + "\u2026"),  # noqa: E501
    "many attributes": (many_attributes, lambda p: len(p["attributes"]), MAX_ITEMS),
}  # fmt: skip


@pytest.mark.parametrize(("change", "read", "expected"), CASES.values(), ids=CASES.keys())
def test_text_from_the_netcdf_file_is_bounded(bay_dirs, tmp_path, change, read, expected):
    payload = read_payload(copied(bay_dirs, tmp_path, change))
    assert read(payload) == expected
    assert len(json.dumps(payload)) < 2_000_000


def test_text_from_summary_json_is_bounded(bay_dirs, tmp_path):
    folder = copied(bay_dirs, tmp_path)
    facts = {"note": "x" * 100_000, "cells": list(range(3 * MAX_ITEMS)), "k" * 5000: 1}
    (folder / "summary.json").write_text(json.dumps(facts))
    shown = read_payload(folder)["facts"]
    assert shown["note"] == "x" * (MAX_TEXT - 1) + "\u2026"
    assert shown["cells"] == list(range(MAX_ITEMS))
    assert "k" * (MAX_TEXT - 1) + "\u2026" in shown


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("short", "short"),
        ("a" * MAX_TEXT, "a" * MAX_TEXT),
        ("a" * (MAX_TEXT + 1), "a" * (MAX_TEXT - 1) + "\u2026"),
        ("bad \udcff byte", "bad ? byte"),
        (12.5, "12.5"),
    ],
    ids=["short", "at the limit", "over the limit", "lone surrogate", "number"],
)
def test_bounded_text(value, expected):
    assert bounded_text(value) == expected


def test_bounded_values_are_plain_json():
    import numpy as np

    value = {"a": np.arange(3 * MAX_ITEMS), "b": np.float64("nan"), "c": [np.int32(4)]}
    assert bounded(value) == {"a": list(range(MAX_ITEMS)), "b": None, "c": [4]}
