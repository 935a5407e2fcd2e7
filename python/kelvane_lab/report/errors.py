"""The one error the report raises for a folder it cannot be made from."""

from __future__ import annotations

__all__ = ["ReportError"]


class ReportError(ValueError):
    """A folder the report cannot be made from; the message is one line naming what is
    missing or damaged."""
