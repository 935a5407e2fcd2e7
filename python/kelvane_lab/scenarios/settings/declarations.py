"""The settings of scenarios, runs and ensembles: each defined once, with its default, unit, help
text and check.

A setting is a field of one of the settings dataclasses (``Scenario``, ``RunOptions``,
``Variation``, ``EnsembleOptions``, ``ForcingOptions``) declared with ``setting(...)``.
Everything else is derived from those declarations: the keyword arguments of ``run`` and
``ensemble`` and their signatures, the ``kelvane`` command's options and their groups in
``--help`` (``kelvane_lab.cli.options``), and the settings reference in docs/cli.md
(``reference_markdown``).

Each setting declares the kinds of run it applies to (``applies``: a run on the simulator's own
seeded fields, ``OWN``, or on forcing files, ``FORCED``); a setting given to a run of another
kind is refused (``refuse_inapplicable``), naming what to use there instead, so that no value a
user typed goes silently unused. A renamed setting keeps its old name for one version with a
warning (``deprecated``).

Errors name the setting by its Python name (``"cap must be at least 1, got 0"``); the command
line spells the same error with its flags (``"--cap must be at least 1, got 0"``) through
``ScenarioError.spelled``.
"""

from __future__ import annotations

import dataclasses
import inspect
import math
import numbers
import string
import typing
import warnings
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, TypeVar

F = TypeVar("F", bound=Callable[..., Any])

__all__ = [
    "FORCED",
    "GROUPS",
    "INT32_MAX",
    "MAX_STEPS",
    "OWN",
    "RUN_KINDS",
    "Check",
    "Renamed",
    "ScenarioError",
    "Setting",
    "at_least",
    "deprecated",
    "finite",
    "given_settings",
    "one_of",
    "refuse_inapplicable",
    "render",
    "setting",
    "settings_of",
]

#: The largest value of the simulator's 32-bit integers (particle caps, fuel, seeds, counts).
INT32_MAX = 2**31 - 1

#: The most steps a run, or each member of an ensemble, takes.
MAX_STEPS = 10_000_000

#: The kinds of run: on the simulator's own current field and wind, drawn from its seed, in
#: model steps; or on the currents and winds of forcing files, in real time.
OWN = "own"
FORCED = "forcing"
RUN_KINDS = (OWN, FORCED)

#: The groups the command line's ``--help`` shows the settings in, by key, in order.
GROUPS = {
    "run": "Run",
    "release": "Release",
    "drift": "Drift",
    "forcing": "Forcing files",
    "oil": "Oil",
    "ensemble": "Ensemble",
    "outputs": "Outputs",
}

#: A check: the problem with a value, as the rest of a sentence after the setting's name
#: (``"must be at least 1, got {value}"``), or None when the value is fine.
Check = Callable[[Any], str | None]

_FORMATTER = string.Formatter()


class ScenarioError(ValueError):
    """Bad input to a scenario or an ensemble; the message is one line naming the problem.

    Messages made with ``naming`` refer to settings by placeholder, so that the same error reads
    with the Python names (``str(error)``) or any other spelling of them (``spelled``).
    """

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self._template: str | None = None
        self._values: dict[str, object] = {}

    @classmethod
    def naming(cls, template: str, **values: object) -> ScenarioError:
        """An error whose ``template`` names settings as ``{name}``; the other placeholders are
        ``values`` (user input is only ever substituted, never parsed as a template)."""
        error = cls(_render(template, values, str))
        error._template = template
        error._values = values
        return error

    @property
    def settings(self) -> tuple[str, ...]:
        """The settings the message names, in the order it names them."""
        if self._template is None:
            return ()
        return tuple(name for name in _fields(self._template) if name not in self._values)

    def spelled(self, spell: Callable[[str], str]) -> str:
        """The message with every setting named by ``spell(name)`` (a flag, say)."""
        if self._template is None:
            return str(self)
        return _render(self._template, self._values, spell)


def _fields(template: str) -> list[str]:
    return [field for _, field, _, _ in _FORMATTER.parse(template) if field]


def render(template: str, spell: Callable[[str], str]) -> str:
    """A help text or message template with the settings it names spelled by ``spell``."""
    return _render(template, {}, spell)


def _render(template: str, values: Mapping[str, object], spell: Callable[[str], str]) -> str:
    names = {name: spell(name) for name in _fields(template) if name not in values}
    return template.format(**names, **values)


@dataclass(frozen=True)
class Setting:
    """One setting: where it is declared and everything said about it."""

    name: str
    field: str  # the dataclass attribute holding it (the name, unless stated otherwise)
    type: Any
    default: Any
    unit: str
    help: str
    check: Check | None = None
    #: Command-line spelling: the flags (first the long one) and the value's placeholder.
    flags: tuple[str, ...] = ()
    metavar: str | None = None
    #: How the command line gives the value: "value", "repeat" (one flag per item), "pair"
    #: ("LOW,HIGH"), "range" (a number, or "LOW,HIGH" for a range), "switch" (a --yes/--no
    #: pair of flags).
    cli: str = "value"
    choices: tuple[str, ...] = ()
    #: How the command line's text of one value (one item of a "repeat") becomes the value.
    parse: Callable[[str], Any] | None = None
    #: The kinds of run it applies to (``RUN_KINDS``), and what to use instead on the others: a
    #: template naming settings as ``{name}``.
    applies: tuple[str, ...] = RUN_KINDS
    instead: str | None = None
    #: The group ``--help`` shows it in (a key of ``GROUPS``).
    group: str = "run"
    #: How the settings reference states a default that depends on the rest of the run (None:
    #: the default as it is).
    default_text: str | None = None

    @property
    def flag(self) -> str:
        return self.flags[0]

    def inapplicable(self) -> ScenarioError:
        """The error for this setting given to a run of a kind it does not apply to."""
        if FORCED not in self.applies:
            text = f"{{{self.name}}} does not apply to runs on {{currents}} or {{winds}}"
            if self.instead:
                text += f"; use {self.instead}"
        else:
            text = f"{{{self.name}}} applies to runs on {{currents}} or {{winds}}"
            if self.instead:
                text += f"; without them use {self.instead}"
        return ScenarioError.naming(text)

    def validate(self, value: object) -> None:
        """Raises ScenarioError naming this setting when its check refuses ``value``."""
        problem = None if self.check is None else self.check(value)
        if problem is not None:
            raise ScenarioError.naming(f"{{{self.name}}} {problem}", value=value)


def setting(
    default: object,
    *,
    unit: str,
    help: str,
    check: Check | None = None,
    name: str | None = None,
    flags: Sequence[str] = (),
    metavar: str | None = None,
    cli: str = "value",
    choices: Sequence[str] = (),
    parse: Callable[[str], Any] | None = None,
    applies: Sequence[str] = RUN_KINDS,
    instead: str | None = None,
    group: str = "run",
    default_text: str | None = None,
) -> Any:
    """A dataclass field that declares a setting (see ``Setting``)."""
    unknown = set(applies) - set(RUN_KINDS)
    if unknown or not applies or group not in GROUPS:
        raise ValueError(f"a setting applies to kinds of {RUN_KINDS} in a group of {GROUPS}")
    meta = {
        "name": name,
        "unit": unit,
        "help": help,
        "check": check,
        "flags": tuple(flags),
        "metavar": metavar,
        "cli": cli,
        "choices": tuple(choices),
        "parse": parse,
        "applies": tuple(applies),
        "instead": instead,
        "group": group,
        "default_text": default_text,
    }
    return dataclasses.field(default=default, metadata={"setting": meta})


def settings_of(cls: type, *, exclude: Iterable[str] = ()) -> tuple[Setting, ...]:
    """The settings a dataclass declares, in declaration order, but those named in ``exclude``."""
    hints = typing.get_type_hints(cls)
    skip = set(exclude)
    out = []
    for field in dataclasses.fields(cls):
        meta = field.metadata.get("setting")
        if meta is None:
            continue
        name = meta["name"] or field.name
        if name in skip:
            continue
        flags = meta["flags"] or ("--" + name.replace("_", "-"),)
        out.append(
            Setting(
                name=name,
                field=field.name,
                type=hints[field.name],
                default=field.default,
                unit=meta["unit"],
                help=meta["help"],
                check=meta["check"],
                flags=flags,
                metavar=meta["metavar"],
                cli=meta["cli"],
                choices=meta["choices"],
                parse=meta["parse"],
                applies=meta["applies"],
                instead=meta["instead"],
                group=meta["group"],
                default_text=meta["default_text"],
            )
        )
    return tuple(out)


@dataclass(frozen=True)
class Renamed:
    """A setting's old name, which still works until ``removed_in`` with a warning."""

    old: str
    new: str
    since: str
    removed_in: str

    def warning(self, spell: Callable[[str], str] = str) -> str:
        return (
            f"{spell(self.old)} is renamed {spell(self.new)} since kelvane {self.since}; the "
            f"old name goes in {self.removed_in}"
        )


#: Old names of renamed settings, by old name.
RENAMED: dict[str, Renamed] = {}


def deprecated(old: str, new: str, *, since: str, removed_in: str) -> Renamed:
    """Declares that setting ``new`` was called ``old`` before version ``since``: the old name
    (a keyword of ``run``/``ensemble``, ``--old-name`` on the command line) keeps working until
    ``removed_in``, with a ``FutureWarning``."""
    if old in RENAMED and RENAMED[old].new != new:
        raise ValueError(f"{old!r} is already declared renamed {RENAMED[old].new!r}")
    renamed = Renamed(old=old, new=new, since=since, removed_in=removed_in)
    RENAMED[old] = renamed
    return renamed


def current_names(settings: Mapping[str, object], spell: Callable[[str], str] = str) -> dict:
    """``settings`` with every old name of a renamed setting replaced by its new one (a
    ``FutureWarning`` for each); both names at once are refused."""
    out: dict[str, object] = {}
    for name, value in settings.items():
        renamed = RENAMED.get(name)
        if renamed is None:
            out[name] = value
            continue
        if renamed.new in settings:
            raise ScenarioError.naming(
                f"{{{renamed.new}}} and its old name {{old}} are both given", old=spell(name)
            )
        warnings.warn(renamed.warning(spell), FutureWarning, stacklevel=3)
        out[renamed.new] = value
    return out


def given_settings(
    settings: Mapping[str, object], *instances: Any, groups: Sequence[Setting]
) -> list[Setting]:
    """The settings of ``groups`` a caller gave: named among the keyword ``settings``, or
    changed from their defaults in the settings dataclass ``instances`` passed in."""
    by_name = {item.name: item for item in groups}
    given = {name: by_name[name] for name in settings if name in by_name}
    for instance in instances:
        for item in settings_of(type(instance)):
            if item.name in by_name and getattr(instance, item.field) != item.default:
                given.setdefault(item.name, by_name[item.name])
    return [item for item in groups if item.name in given]


def refuse_inapplicable(kind: str, given: Iterable[Setting], *, sources_given: bool) -> None:
    """Refuses the first of the ``given`` settings that does not apply to a run of ``kind``, or
    that the scenario's given ``sources`` leave unused."""
    for item in given:
        if kind not in item.applies:
            raise item.inapplicable()
        if item.name == "number_of_sources" and sources_given:
            raise ScenarioError.naming(
                "{number_of_sources} applies when no {sources} are given (the sources given "
                "are the scenario's)"
            )


def apply_settings(function: str, settings: Mapping[str, object], *targets: Any) -> list[Any]:
    """Copies of the settings dataclass instances ``targets`` with ``settings`` (keyword
    arguments of ``function``) applied, each to the instance that declares it."""
    owners: dict[str, tuple[int, str]] = {}
    for index, target in enumerate(targets):
        for item in settings_of(type(target)):
            owners.setdefault(item.name, (index, item.field))
    changes: list[dict[str, object]] = [{} for _ in targets]
    for name, value in settings.items():
        if name not in owners:
            raise TypeError(f"{function}() got an unexpected keyword argument {name!r}")
        index, field = owners[name]
        changes[index][field] = value
    return [
        dataclasses.replace(target, **change) if change else target
        for target, change in zip(targets, changes, strict=True)
    ]


def takes_settings(*groups: Sequence[Setting]) -> Callable[[F], F]:
    """Gives a function that takes settings as ``**settings`` their keyword-only parameters in
    its signature (defaults and types from the declarations) and lists them in its docstring."""

    def decorate(function: F) -> F:
        signature = inspect.signature(function)
        kept = [
            p for p in signature.parameters.values() if p.kind is not inspect.Parameter.VAR_KEYWORD
        ]
        added = [
            inspect.Parameter(
                item.name,
                inspect.Parameter.KEYWORD_ONLY,
                default=item.default,
                annotation=item.type,
            )
            for group in groups
            for item in group
        ]
        function.__signature__ = signature.replace(parameters=kept + added)  # type: ignore[attr-defined]
        lines = [f"    {item.name}: {help_text(item, str)}" for group in groups for item in group]
        function.__doc__ = (
            (function.__doc__ or "").rstrip()
            + "\n\n    Settings (keyword arguments):\n"
            + "\n".join(lines)
            + "\n"
        )
        return function

    return decorate


def help_text(item: Setting, spell: Callable[[str], str]) -> str:
    """The setting's help with the settings it names spelled by ``spell``, its unit and default."""
    text = render(item.help, spell)
    facts = [f"default {_shown(item.default)}"]
    if item.unit:
        facts.insert(0, f"unit: {item.unit}")
    return f"{text} ({', '.join(facts)})"


def check_all(instance: object, *, exclude: Iterable[str] = ()) -> None:
    """Validates every setting of a settings dataclass instance, in declaration order."""
    for item in settings_of(type(instance), exclude=exclude):
        item.validate(getattr(instance, item.field))


# Checks, each the rest of a sentence after the setting's name.


def finite(value: float) -> str | None:
    return None if math.isfinite(value) else "must be a finite number, got {value}"


def whole_number(low: int, high: int = INT32_MAX, *, below: str | None = None) -> Check:
    """An integer from ``low`` to ``high``; ``below`` is the message for a value under ``low``
    (by default "must be at least")."""

    def check(value: object) -> str | None:
        if not isinstance(value, numbers.Integral):
            return "must be a whole number, got {value!r}"
        value = int(value)
        if value < low:
            return below or f"must be at least {low}, got {{value}}"
        if value > high:
            return f"must be at most {high}, got {{value}}"
        return None

    return check


def at_least(low: int, *, optional: bool = False, high: int = INT32_MAX) -> Check:
    """A whole number from ``low`` to ``high`` (None too, when ``optional``)."""
    inner = whole_number(low, high)

    def check(value: int | None) -> str | None:
        if value is None and optional:
            return None
        return inner(value)

    return check


#: A whole number from 0 to INT32_MAX.
not_negative = whole_number(0, below="must not be negative, got {value}")


def non_negative_number(value: float) -> str | None:
    if isinstance(value, numbers.Real) and math.isfinite(value) and value >= 0:
        return None
    return "must be a finite number, at least 0, got {value}"


def seed32(value: int) -> str | None:
    ok = isinstance(value, numbers.Integral) and -1 <= value <= INT32_MAX
    return None if ok else "must be -1 or a 32-bit seed, got {value!r}"


def in_range(low: float, high: float) -> Check:
    def check(value: float) -> str | None:
        return None if low <= value <= high else f"must lie in {low:g}..{high:g}, got {{value}}"

    return check


def one_of(*choices: str) -> Check:
    def check(value: str) -> str | None:
        if value in choices:
            return None
        return f"must be one of {', '.join(choices)}, got {{value!r}}"

    return check


def low_high(value: tuple[float, float] | None) -> str | None:
    if value is None:
        return None
    low, high = value
    if not (math.isfinite(low) and math.isfinite(high)):
        return f"must be finite, got {low},{high}"
    if low > high:
        return f"low end {low} is above its high end {high}"
    return None


#: How the settings reference names the kinds of run a setting applies to.
KIND_NAMES = {RUN_KINDS: "all", (OWN,): "without forcing", (FORCED,): "on forcing"}


def reference_rows(groups: Mapping[str, Sequence[Setting]]) -> list[tuple[str, ...]]:
    """(command, flag, Python name, default, unit, runs it applies to, help) for every setting
    of each command."""
    rows: list[tuple[str, ...]] = []
    for command, items in groups.items():
        for item in items:
            rows.append(
                (
                    command,
                    " / ".join(item.flags),
                    item.name,
                    item.default_text or _shown(item.default),
                    item.unit,
                    KIND_NAMES[item.applies],
                    item.help,
                )
            )
    return rows


def _shown(value: object) -> str:
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "yes" if value else "no"
    return str(value)
