"""The report page: the template with the styles, the script and the data inlined, written in
one piece (a temporary file renamed into place, so a failure leaves nothing half-written).

The template's markers (``{{NAME}}``) are all replaced in one pass, each value escaped for where
it goes, so that no text from the outputs is ever read as a marker or as markup. The page's
Content-Security-Policy allows its own script and its own styles only, by their SHA-256 hashes
(no ``'unsafe-inline'``); the data is a JSON block (``type="application/json"``), which the
browser never runs.
"""

from __future__ import annotations

import base64
import hashlib
import html
import json
import math
import os
import re
import tempfile
from importlib import resources
from pathlib import Path
from typing import Any
from urllib.parse import quote, urlsplit

from kelvane_lab.report.payload import LINKED_FILES, read_payload

__all__ = ["render_report", "write_report"]

PAGE = "report.html"
#: A marker of the template: ``{{NAME}}``.
MARKER = re.compile(r"\{\{([A-Z]+)\}\}")
#: What an href of the page may be: a file beside the page, by a relative path of plain
#: characters (no scheme, no folder, nothing the browser could run or fetch from elsewhere).
SAFE_HREF = re.compile(r"\./[A-Za-z0-9._~-]+")
#: Inside the JSON block, these would end the element early, open a comment or (U+2028 and
#: U+2029 in older readers) end a line: each is written as a JSON escape, read back the same.
JSON_ESCAPES = {character: f"\\u{ord(character):04x}" for character in "<>&\u2028\u2029"}
# Text that would end an inline script or style element, or open a comment in a script.
CLOSING = {"JS": re.compile(r"</script|<!--", re.I), "CSS": re.compile(r"</style", re.I)}


def _asset(name: str) -> str:
    return resources.files("kelvane_lab.report").joinpath("assets", name).read_text("utf-8")


def _json_safe(value: Any) -> Any:
    """``value`` with NaN and infinities (which JSON lacks) as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {str(k): _json_safe(v) for k, v in value.items()}
    if isinstance(value, list | tuple):
        return [_json_safe(v) for v in value]
    return value


def script_data(payload: Any) -> str:
    """``payload`` as JSON that may stand inside a ``<script type="application/json">``
    element: no "<", ">", "&", U+2028 or U+2029 in it, so that no string can end the element
    (``</script>``) or change how it is read (``<!--``)."""
    data = json.dumps(_json_safe(payload), separators=(",", ":"), allow_nan=False)
    return re.sub("[<>&\u2028\u2029]", lambda match: JSON_ESCAPES[match.group()], data)


def href(name: str) -> str:
    """The link to the file ``name`` beside the page: ``./`` and the name percent-quoted;
    ValueError for a name that would not be a plain relative link."""
    link = "./" + quote(name, safe="")
    parts = urlsplit(link)
    if not SAFE_HREF.fullmatch(link) or parts.scheme or parts.netloc or name in {".", ".."}:
        raise ValueError(f"{name!r} cannot be linked from the page")
    return link


def _links(names: list[str]) -> list[list[str]]:
    """[name, href] of the files the page links to: those of ``LINKED_FILES`` among ``names``."""
    return [[name, href(name)] for name in names if name in LINKED_FILES]


def _hash(text: str) -> str:
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return f"'sha256-{base64.b64encode(digest).decode('ascii')}'"


def policy(script: str, style: str) -> str:
    """The page's Content-Security-Policy: nothing may load or run but the one inline script
    and the one inline style sheet given, and images from data: and blob: URLs."""
    return (
        f"default-src 'none'; script-src {_hash(script)}; style-src {_hash(style)}; "
        "img-src data: blob:; base-uri 'none'; form-action 'none'"
    )


def fill(template: str, values: dict[str, str]) -> str:
    """``template`` with each marker replaced by its value, in one pass: a value is never
    searched for markers itself. KeyError for a marker without a value, ValueError for a value
    without a marker."""
    unused = set(values) - set(MARKER.findall(template))
    if unused:
        raise ValueError(f"the template has no marker {sorted(unused)}")
    return MARKER.sub(lambda match: values[match.group(1)], template)


def render_report(payload: dict[str, Any]) -> str:
    """The page's HTML for a payload of ``read_payload``."""
    payload = dict(payload, links=_links(payload["files"]))
    script, style = _asset("report.js"), _asset("report.css")
    for name, text in (("JS", script), ("CSS", style)):
        if CLOSING[name].search(text):
            raise RuntimeError(f"the page's {name} holds text that would end its element")
    return fill(
        _asset("report.html"),
        {
            "CSP": html.escape(policy(script, style), quote=True),
            "TITLE": html.escape(payload["title"], quote=True),
            "CSS": style,
            "JS": script,
            "DATA": script_data(payload),
        },
    )


def write_report(directory: str | os.PathLike[str]) -> Path:
    """Writes ``directory/report.html`` for the run or ensemble output in ``directory`` and
    returns its path; raises ReportError (one line) for a folder it cannot be made from."""
    directory = Path(directory)
    page = render_report(read_payload(directory))
    target = directory / PAGE
    handle, temporary = tempfile.mkstemp(prefix=".report-", suffix=".partial", dir=directory)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(page)
        umask = os.umask(0o22)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, target)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise
    return target
