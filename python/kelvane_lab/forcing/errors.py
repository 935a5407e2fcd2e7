"""The one error of the forcing: a file, a Dataset or a request that cannot give the currents or
winds a run asks for; and its one warning, for a file read as asked that says something odd."""

__all__ = ["ForcingError", "ForcingWarning"]


class ForcingError(ValueError):
    """A forcing file (or Dataset) that cannot give the currents or winds asked for."""


class ForcingWarning(UserWarning):
    """A forcing file read as asked that says something a user should know of (a one-line
    message naming the file), such as latitudes and longitudes that disagree with its
    projection."""
