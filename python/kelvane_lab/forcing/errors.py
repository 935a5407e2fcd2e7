"""The one error of the forcing: a file, a Dataset or a request that cannot give the currents or
winds a run asks for."""

__all__ = ["ForcingError"]


class ForcingError(ValueError):
    """A forcing file (or Dataset) that cannot give the currents or winds asked for."""
