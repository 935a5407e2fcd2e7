"""The one error of the oil library: a record, a name or an amount that cannot give the oil a
spill asks for."""

__all__ = ["OilError"]


class OilError(ValueError):
    """An oil record, oil name or amount that cannot be used (a one-line message saying which
    and why)."""
