"""Text from the outputs, bounded before it goes into a page: every string the page shows (the
title, the summary, each attribute's name and value, each string of summary.json) is cut to
``MAX_TEXT`` characters, ending with an ellipsis; lists and objects to ``MAX_ITEMS`` entries. A
summary.json larger than ``MAX_SUMMARY_BYTES`` or nested deeper than ``MAX_DEPTH`` is refused:
no output of kelvane comes near either."""

from __future__ import annotations

import json
import math
from pathlib import Path
from typing import Any

import numpy as np

from kelvane_lab.report.errors import ReportError

__all__ = ["MAX_DEPTH", "MAX_ITEMS", "MAX_SUMMARY_BYTES", "MAX_TEXT", "bounded", "read_facts"]

#: The most characters of any one string the page shows; a longer one ends in "…" at this length.
MAX_TEXT = 2000
#: The most entries of a list or an object the page shows (the rest are left out).
MAX_ITEMS = 500
#: The largest summary.json the report reads, in bytes.
MAX_SUMMARY_BYTES = 1_000_000
#: The deepest nesting of lists and objects the report reads from summary.json.
MAX_DEPTH = 64

ELLIPSIS = "\u2026"


def bounded_text(value: object) -> str:
    """``str(value)``, cut to ``MAX_TEXT`` characters (the last of them an ellipsis), any
    character that UTF-8 cannot hold as "?"."""
    text = value if isinstance(value, str) else str(value)
    # Lone surrogates (undecodable bytes a reader kept) cannot be written as UTF-8.
    text = text.encode("utf-8", "replace").decode("utf-8")
    if len(text) > MAX_TEXT:
        return text[: MAX_TEXT - 1] + ELLIPSIS
    return text


def bounded(value: Any, depth: int = 0) -> Any:
    """``value`` made plain (numpy scalars and arrays as numbers and lists) and bounded: strings
    cut by ``bounded_text``, lists and objects to their first ``MAX_ITEMS`` entries, NaN and
    infinities as None, nesting below ``MAX_DEPTH`` left out."""
    if isinstance(value, np.ndarray):
        value = value.ravel()[:MAX_ITEMS].tolist()
    elif isinstance(value, np.generic):
        value = value.item()
    if value is None or isinstance(value, bool | int):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    if isinstance(value, str):
        return bounded_text(value)
    if depth >= MAX_DEPTH:
        return None
    if isinstance(value, dict):
        items = list(value.items())[:MAX_ITEMS]
        return {bounded_text(k): bounded(v, depth + 1) for k, v in items}
    if isinstance(value, list | tuple):
        return [bounded(v, depth + 1) for v in list(value)[:MAX_ITEMS]]
    return bounded_text(value)


def read_facts(path: Path) -> dict[str, Any]:
    """The figures of summary.json, bounded; ReportError (one line) for a file that is too
    large, too deeply nested, not JSON or not a JSON object."""
    name = repr(str(path))
    try:
        size = path.stat().st_size
        if size > MAX_SUMMARY_BYTES:
            raise ReportError(
                f"{name} is {size} bytes, more than the {MAX_SUMMARY_BYTES} a report reads"
            )
        text = path.read_text("utf-8")
    except OSError as error:
        raise ReportError(f"cannot read {name}: {error.strerror or error}") from None
    except UnicodeDecodeError:
        raise ReportError(f"{name} is not UTF-8 text") from None
    # Nesting is counted on the text, before parsing, so that the parser never recurses deep.
    if _bracket_depth(text) > MAX_DEPTH:
        raise ReportError(f"{name} is nested deeper than the {MAX_DEPTH} levels a report reads")
    try:
        facts = json.loads(text)
    except (ValueError, RecursionError) as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        raise ReportError(f"{name} is not JSON: {reason}") from None
    if not isinstance(facts, dict):
        raise ReportError(f"{name} holds a JSON {type(facts).__name__}, not an object")
    shown: dict[str, Any] = bounded(facts)
    return shown


def _bracket_depth(text: str) -> int:
    """The deepest nesting of the brackets of a JSON text outside its strings."""
    deepest = level = 0
    in_string = escaped = False
    for character in text:
        if in_string:
            if escaped:
                escaped = False
            elif character == "\\":
                escaped = True
            elif character == '"':
                in_string = False
        elif character == '"':
            in_string = True
        elif character in "[{":
            level += 1
            deepest = max(deepest, level)
        elif character in "]}":
            level -= 1
    return deepest
