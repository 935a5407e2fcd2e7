"""The spill-map task's config and reward as the docs and the stub state them, each written from
its one declaration.

- The config's fields are declared once, in C++ (``KELVANE_SPILL_MAP_CONFIG_FIELDS``,
  src/envs/spill_map_config.hpp), and listed by ``kelvane_lab._native.SpillMapConfig.fields()``;
  from that list come the config's table in docs/envs.md and the fields of ``SpillMapConfig``
  in kelvane_lab/_native.pyi.
- The reward is stated once, in ``REWARD`` below; docs/envs.md's Rewards section and the
  docstring of ``kelvane_lab.envs.spill_map_v0`` are written from it.

``python -m kelvane_lab.envs.config_reference docs/envs.md python/kelvane_lab/_native.pyi``
rewrites the lines between each ``<name>:begin`` and ``<name>:end`` marker line of the files it
is given (a test checks that both files are current).
"""

from __future__ import annotations

import re
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

__all__ = [
    "REWARD",
    "config_fields",
    "config_table",
    "reward_markdown",
    "stub_fields",
    "with_references",
]

#: The reward of the spill-map task, as ``SpillMapTask.step`` computes it (C++,
#: src/envs/spill_map_task.cpp). Plain text that reads as Markdown too.
REWARD = """\
After the drones move (in index order) and the simulator steps once, every map cell within
Chebyshev distance `sensor_radius` of a drone is sensed. A cell is contaminated when it holds
at least one particle now. Drone i's own share and the team's are

    own_i = (contaminated cells sensed for the first time this step by drone i's footprint;
             a cell first sensed by several drones at once counts for the lowest index)
            / max(1, contaminated cells)
    team  = own_0 + ... + own_{n-1}

and drone i receives

    team_weight * team + (1 - team_weight) * own_i - step_cost
        - (land_penalty if drone i's move was refused)

With one drone, team = own_0: the reward is own_0 - step_cost (- land_penalty).

With `coverage_reward`, the discovery part is the step's change of coverage instead, the same
for every drone: drone i receives

    coverage_t - coverage_{t-1} - step_cost - (land_penalty if drone i's move was refused)

where coverage_t = |sensed and contaminated| / max(1, |contaminated|) after step t and
coverage_0 counts as 0, so that with step_cost = land_penalty = 0 an episode's rewards sum to
its final coverage (the levels' version 2)."""

#: Python's name of each C++ type of the field list.
PYTHON_TYPES = {"int": "int", "double": "float", "bool": "bool"}


def config_fields() -> list[dict[str, Any]]:
    """The config's fields in declaration order: dicts of ``name``, ``type`` (the C++ type),
    ``default``, ``range`` ("" for any value), ``unit`` ("" for none) and ``doc``."""
    from kelvane_lab import _native

    return _native.SpillMapConfig.fields()


def config_table() -> str:
    """The Markdown table of the config's fields."""
    rows = [
        "| field | type | default | range | unit | meaning |",
        "|---|---|---|---|---|---|",
    ]
    for field in config_fields():
        rows.append(
            f"| `{field['name']}` | {PYTHON_TYPES[field['type']]} | {field['default']!r} "
            f"| {field['range']} | {field['unit']} | {field['doc']} |"
        )
    return "\n".join(rows) + "\n"


def reward_markdown() -> str:
    """docs/envs.md's statement of the reward."""
    return REWARD + "\n"


def stub_fields() -> str:
    """The attribute lines of ``SpillMapConfig`` in kelvane_lab/_native.pyi."""
    return "".join(
        f"    {field['name']}: {PYTHON_TYPES[field['type']]}\n" for field in config_fields()
    )


#: What each marker name's lines are written from.
SECTIONS: dict[str, Callable[[], str]] = {
    "spill-map-config": config_table,
    "spill-map-reward": reward_markdown,
    "spill-map-config-stub": stub_fields,
}
_MARKER = re.compile(r"\b(spill-map-[a-z-]+):(begin|end)\b")


def with_references(text: str) -> str:
    """``text`` with the lines between each pair of marker lines made current. Raises
    ValueError for a text without markers, an unknown marker name, or a marker without its
    pair."""
    lines = text.splitlines(keepends=True)
    out: list[str] = []
    open_name: str | None = None
    found = False
    for number, line in enumerate(lines, start=1):
        match = _MARKER.search(line)
        if match is None:
            if open_name is None:
                out.append(line)
            continue
        name, side = match.groups()
        if name not in SECTIONS:
            raise ValueError(
                f"line {number}: unknown marker {name!r} (known: {', '.join(SECTIONS)})"
            )
        if side == "begin":
            if open_name is not None:
                raise ValueError(f"line {number}: {name}:begin inside {open_name}")
            out.append(line)
            out.append(SECTIONS[name]())
            open_name = name
        else:
            if open_name != name:
                raise ValueError(f"line {number}: {name}:end without {name}:begin")
            out.append(line)
            open_name = None
            found = True
    if open_name is not None:
        raise ValueError(f"{open_name}:begin without {open_name}:end")
    if not found:
        raise ValueError(f"no markers (known: {', '.join(SECTIONS)})")
    return "".join(out)


def main(argv: Sequence[str]) -> int:
    """Rewrites the references of each file named in ``argv``; 2 for a usage error, 1 for a file
    that cannot be rewritten."""
    if not argv:
        print(
            "usage: python -m kelvane_lab.envs.config_reference FILE... "
            "(e.g. docs/envs.md python/kelvane_lab/_native.pyi)",
            file=sys.stderr,
        )
        return 2
    for name in argv:
        path = Path(name)
        try:
            text = path.read_text(encoding="utf-8")
            current = with_references(text)
        except (OSError, ValueError) as error:
            print(f"{name}: {error}", file=sys.stderr)
            return 1
        if current != text:
            path.write_text(current, encoding="utf-8")
            print(f"wrote {name}")
        else:
            print(f"{name} is current")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
