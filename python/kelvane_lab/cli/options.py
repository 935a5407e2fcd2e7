"""The command line's options, derived from the declared scenario, run and ensemble settings.

Each setting becomes one option: its flags, help text, unit and default come from its
declaration (``kelvane_lab.scenarios.settings.declarations``); how the command line writes its
value (``ROW,COL`` cells repeated, ``LOW,HIGH`` pairs, a number or a ``LOW,HIGH`` range,
``--yes/--no`` switches, choices) follows from its kind, and ``--help`` shows it in its group.
Only the options given on the command line reach ``run``/``ensemble``, so a setting that does not
apply to the kind of run is refused there. Errors
that name settings are spelled here with the flags.
"""

from __future__ import annotations

import contextlib
import dataclasses
import enum
import functools
import inspect
from collections.abc import Callable, Sequence
from typing import Annotated, Any

import typer

from kelvane_lab.scenarios.settings.declarations import (
    FORCED,
    GROUPS,
    OWN,
    RENAMED,
    ScenarioError,
    Setting,
    reference_rows,
    render,
)
from kelvane_lab.scenarios.settings.options import ENSEMBLE_SETTINGS, RUN_SETTINGS

__all__ = ["GroupedCommand", "flag_of", "panel", "reference_markdown", "settings_command"]

COMMANDS: dict[str, Sequence[Setting]] = {"run": RUN_SETTINGS, "ensemble": ENSEMBLE_SETTINGS}


@functools.cache
def _flags() -> dict[str, str]:
    flags: dict[str, str] = {}
    for settings in COMMANDS.values():
        for item in settings:
            flags.setdefault(item.name, item.flag)
    return flags


def flag_of(name: str) -> str:
    """The long flag of a setting (or of a command's own option, such as ``out``)."""
    return _flags().get(name) or "--" + name.replace("_", "-")


#: What ``--help`` says of a setting that applies to one kind of run only.
KIND_NOTES = {OWN: "Without --currents/--winds only.", FORCED: "With --currents/--winds only."}


def help_of(item: Setting) -> str:
    text = render(item.help, flag_of)
    if item.cli == "repeat":
        text += " Repeat for several."
    if item.unit and item.unit != "1":
        text += f" Unit: {item.unit}."
    if len(item.applies) == 1:
        text += " " + KIND_NOTES[item.applies[0]]
    return text


def panel(group: str) -> str:
    """The heading of a group of options in ``--help``."""
    return GROUPS[group]


class GroupedCommand(typer.core.TyperCommand):
    """A command whose ``--help`` lists its arguments first, then its options under their
    groups' headings (``GROUPS``, in that order), the options of no group last under
    "Options"."""

    def format_options(self, ctx: Any, formatter: Any) -> None:
        sections: dict[str, list[tuple[str, str]]] = {}
        for param in self.get_params(ctx):
            record = param.get_help_record(ctx)
            if record is None:
                continue
            if param.param_type_name == "argument":
                heading = "Arguments"
            else:
                heading = getattr(param, "rich_help_panel", None) or "Options"
            sections.setdefault(heading, []).append(record)
        order = ["Arguments", *GROUPS.values(), "Options"]
        for heading in sorted(sections, key=lambda h: order.index(h) if h in order else len(order)):
            with formatter.section(heading):
                formatter.write_dl(sections[heading])


def _choices(item: Setting) -> Any:
    """An enum of the setting's choices, which typer shows and checks."""
    members = {choice: choice for choice in item.choices}
    return enum.StrEnum(item.name.title(), members)


def _annotation(item: Setting, *, hidden: bool = False) -> Any:
    """The option's type and typer declaration (``hidden``: left out of ``--help``)."""
    if item.cli == "switch":
        switch = typer.Option(
            "/".join(item.flags),
            help=help_of(item),
            rich_help_panel=panel(item.group),
            hidden=hidden,
        )
        return Annotated[bool, switch]
    kind: Any = item.type
    if item.cli == "value" and item.parse is not None:
        # A value of more than one type (a number of steps or a length of time): its text.
        kind = str
    if item.cli == "repeat":
        kind = list[str] | None
    elif item.cli in ("pair", "range"):
        kind = str | None
    elif item.choices:
        kind = _choices(item)
    option = typer.Option(
        *item.flags,
        help=help_of(item),
        show_default=item.default is not None,
        metavar=item.metavar,
        rich_help_panel=panel(item.group),
        hidden=hidden,
    )
    return Annotated[kind, option]


def value_of(item: Setting, given: Any) -> Any:
    """The Python value of an option as the command line gave it."""
    if given is None:
        return None
    if item.cli == "repeat":
        return [item.parse(text) if item.parse else text for text in given] or None
    if item.cli == "pair":
        return parse_pair(item.name, given)
    if item.cli == "range":
        return parse_value_or_pair(item.name, given)
    if isinstance(given, enum.Enum):
        return given.value
    if item.parse is not None and isinstance(given, str):
        return item.parse(given)
    return given


def parse_pair(name: str, text: str) -> tuple[float, float]:
    parts = text.split(",")
    try:
        if len(parts) != 2:
            raise ValueError
        return float(parts[0]), float(parts[1])
    except ValueError:
        raise ScenarioError.naming(
            f"{{{name}}} must be LOW,HIGH, got {{text!r}}", text=text
        ) from None


def parse_value_or_pair(name: str, text: str | float) -> float | tuple[float, float]:
    """A number, or a range ``LOW,HIGH``."""
    if not isinstance(text, str):
        return text
    if "," in text:
        return parse_pair(name, text)
    try:
        return float(text)
    except ValueError:
        raise ScenarioError.naming(
            f"{{{name}}} must be a number or LOW,HIGH, got {{text!r}}", text=text
        ) from None


def settings_command(
    settings: Sequence[Setting],
    *,
    guard: Callable[[], contextlib.AbstractContextManager[Any]] = contextlib.nullcontext,
) -> Callable[[Callable[..., Any]], Any]:
    """Turns ``function(..., settings: dict)`` into a typer command whose options are the
    command's own parameters followed by one option per setting; ``settings`` receives the
    Python values, by setting name, of the options given on the command line (the others are
    at their defaults, and a setting given where it does not apply is refused). Values are
    converted inside ``guard()`` (the command's error reporting), so a malformed one fails like
    any other bad input. A renamed setting (``deprecated``) keeps its old flag, hidden from
    ``--help``, with a warning on stderr."""

    def decorate(function: Callable[..., Any]) -> Callable[..., Any]:
        signature = inspect.signature(function, eval_str=True)
        own = [p for p in signature.parameters.values() if p.name != "settings"]
        by_name = {item.name: item for item in settings}
        old_names = {
            renamed.old: (renamed, by_name[renamed.new])
            for renamed in RENAMED.values()
            if renamed.new in by_name
        }
        olds = [
            dataclasses.replace(item, name=old, flags=("--" + old.replace("_", "-"),))
            for old, (_, item) in old_names.items()
        ]
        added = []
        for item in [*settings, *olds]:
            annotation = _annotation(item, hidden=item.name in old_names)
            default = item.default
            if item.choices and default is not None:
                default = annotation.__origin__(default)  # the member of the option's enum
            added.append(
                inspect.Parameter(
                    item.name,
                    inspect.Parameter.KEYWORD_ONLY,
                    default=default,
                    annotation=annotation,
                )
            )

        @functools.wraps(function)
        def command(**given: Any) -> Any:
            typed = _given_on_command_line(given.pop(CONTEXT))
            values: dict[str, Any] = {}
            with guard():
                for item in settings:
                    value = given.pop(item.name)
                    if item.name in typed:
                        values[item.name] = value_of(item, value)
                for item in olds:
                    value = given.pop(item.name)
                    if item.name in typed:
                        renamed, new = old_names[item.name]
                        if new.name in values:
                            raise ScenarioError.naming(
                                f"{{{new.name}}} and its old name {{old}} are both given",
                                old=item.flag,
                            )
                        typer.echo(f"kelvane: warning: {renamed.warning(flag_of)}", err=True)
                        values[new.name] = value_of(new, value)
            return function(settings=values, **given)

        # typer reads the signature and the annotations below, not the function's.
        del command.__wrapped__
        context = inspect.Parameter(
            CONTEXT, inspect.Parameter.KEYWORD_ONLY, annotation=typer.Context
        )
        parameters = own + added + [context]
        command.__signature__ = inspect.Signature(parameters)  # type: ignore[attr-defined]
        command.__annotations__ = {p.name: p.annotation for p in parameters}
        return command

    return decorate


#: The parameter through which typer hands a settings command its context.
CONTEXT = "kelvane_context"


def _given_on_command_line(context: typer.Context) -> set[str]:
    """The parameters of the running command that the command line (or the environment) gave,
    as opposed to those left at their defaults."""
    given = ("COMMANDLINE", "ENVIRONMENT")
    return {
        name
        for name in context.params
        if getattr(context.get_parameter_source(name), "name", None) in given
    }


def reference_markdown() -> str:
    """The settings reference of docs/cli.md: one table per command."""
    out = []
    rows = reference_rows(COMMANDS)
    for command in COMMANDS:
        out.append(f"`kelvane {command}` (Python: `kelvane_lab.scenarios.{command}`):\n")
        out.append("| Option | Python | Default | Unit | Runs | Meaning |")
        out.append("| --- | --- | --- | --- | --- | --- |")
        for _, flags, name, default, unit, runs, text in (r for r in rows if r[0] == command):
            meaning = render(text, lambda setting: f"`{flag_of(setting)}`")
            out.append(f"| `{flags}` | `{name}` | {default} | {unit or '-'} | {runs} | {meaning} |")
        out.append("")
    return "\n".join(out)


BEGIN = "<!-- settings-reference:begin -->"
END = "<!-- settings-reference:end -->"


def with_reference(page: str) -> str:
    """``page`` with the text between its settings-reference markers made current."""
    start = page.index(BEGIN) + len(BEGIN)
    end = page.index(END, start)
    return page[:start] + "\n" + reference_markdown() + page[end:]


if __name__ == "__main__":
    # python -m kelvane_lab.cli.options docs/cli.md: rewrites the page's settings reference.
    import sys
    from pathlib import Path

    for name in sys.argv[1:]:
        path = Path(name)
        path.write_text(with_reference(path.read_text()))
