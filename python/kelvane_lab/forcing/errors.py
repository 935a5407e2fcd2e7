"""The one error of the forcing: a file, a Dataset or a request that cannot give the currents or
winds a run asks for; and its one warning, for a file read as asked that says something odd."""

import string

__all__ = ["ArgumentError", "ForcingError", "ForcingWarning"]


class ForcingError(ValueError):
    """A forcing file (or Dataset) that cannot give the currents or winds asked for."""


class ArgumentError(ForcingError):
    """A ForcingError that names one of ``open_forcing``'s arguments (``grid``,
    ``time_origin``): ``template`` names them as ``{grid}``..., so that a caller with settings of
    the same names can spell them as its own; ``values`` fill the template's other
    placeholders (substituted, never read as a template)."""

    def __init__(self, template: str, **values: object) -> None:
        named = {
            field: field
            for _, field, _, _ in string.Formatter().parse(template)
            if field and field not in values
        }
        super().__init__(template.format(**named, **values))
        self.template = template
        self.values = values


class ForcingWarning(UserWarning):
    """A forcing file read as asked that says something a user should know of (a one-line
    message naming the file), such as latitudes and longitudes that disagree with its
    projection."""
