"""The report page: the template with the styles, the script and the data inlined, written in
one piece (a temporary file renamed into place, so a failure leaves nothing half-written)."""

from __future__ import annotations

import html
import json
import math
import os
import tempfile
from importlib import resources
from pathlib import Path
from typing import Any

from kelvane_lab.report.payload import read_payload

__all__ = ["render_report", "write_report"]

PAGE = "report.html"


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


def render_report(payload: dict[str, Any]) -> str:
    """The page's HTML for a payload of ``read_payload``."""
    payload = _json_safe(payload)
    # Inside <script type="application/json"> markup such as "</script" or "<!--" would end
    # the element early or change how it is read: every <, > and & is written as a JSON escape,
    # which JSON.parse reads back the same.
    data = json.dumps(payload, separators=(",", ":"), allow_nan=False)
    for character, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026")):
        data = data.replace(character, escape)
    parts = {
        "{{TITLE}}": html.escape(payload["title"]),
        "{{CSS}}": _asset("report.css"),
        "{{JS}}": _asset("report.js"),
        "{{DATA}}": data,
    }
    page = _asset("report.html")
    for marker, text in parts.items():
        page = page.replace(marker, text)
    return page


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
