"""The examples of README.md and the pages under docs/ run as written.

Every fenced ``python`` block of a page runs, the page's blocks in order in one namespace, in a
temporary working directory; from the first block that imports a module of an extra that is not
installed, the rest of the page is skipped with the reason. Every line starting with
``kelvane `` in a fenced ``bash`` or ``console`` block runs through the installed ``kelvane``
command in a temporary directory and must exit 0. Examples that cannot run here (a Ray cluster,
minutes of training) are written in other fences (``sh``, ``text``). Relative links of the pages
must point to files of the repository, and their anchors to headings of the page they name.
"""

import ast
import importlib
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("**/*.md"))]
FENCE = re.compile(r"^(`{3,})\s*([\w+-]*)")
COMMAND_FENCES = {"bash", "console"}
LINK = re.compile(r"\]\(([^)\s]+)\)")
# Modules of the project itself: their absence is a fault, not a missing extra.
OWN_MODULES = {"kelvane", "kelvane_lab"}
# The extra that installs each third-party module the examples import.
EXTRA_OF_MODULE = {
    "gymnasium": "rl",
    "pettingzoo": "rl",
    "PIL": "rl",
    "moviepy": "video",
    "stable_baselines3": "train",
    "torch": "train",
    "torchrl": "torchrl",
    "matplotlib": "demo",
    "xarray": "analysis",
    "netCDF4": "analysis",
    "typer": "analysis",
    "rich": "analysis",
    "imageio": "analysis",
    "global_land_mask": "analysis",
    "ray": "ray",
}


def fenced_blocks(page):
    """(info string, first line number, text) of every fenced block of a Markdown page."""
    blocks, fence, info, start, lines = [], None, "", 0, []
    for number, line in enumerate(page.read_text().splitlines(), start=1):
        if fence is None:
            match = FENCE.match(line)
            if match:
                fence, info, start, lines = match.group(1), match.group(2), number + 1, []
        elif line.strip() == fence:
            blocks.append((info, start, "\n".join(lines) + "\n"))
            fence = None
        else:
            lines.append(line)
    assert fence is None, f"{page.name}: fence opened on line {start - 1} is never closed"
    return blocks


def python_blocks(page):
    return [(start, text) for info, start, text in fenced_blocks(page) if info == "python"]


def command_lines(page):
    """(line number, command) of the ``kelvane`` lines of a page's bash and console blocks;
    a line ending with a backslash continues on the next."""
    commands = []
    for info, start, text in fenced_blocks(page):
        if info not in COMMAND_FENCES:
            continue
        pending, first = "", start
        for number, line in enumerate(text.splitlines(), start=start):
            if not pending:
                first = number
            if line.endswith("\\"):
                pending += line[:-1].rstrip() + " "
                continue
            command, pending = pending + line.strip(), ""
            if command.startswith("kelvane "):
                commands.append((first, command))
    return commands


def page_id(page):
    return str(page.relative_to(ROOT))


def missing_extra(text):
    """Why an example cannot run here: it imports a module that is not installed (None when
    every module it imports is). A missing module of the project itself is raised."""
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names = [node.module]
        else:
            continue
        for name in names:
            try:
                importlib.import_module(name)
            except ModuleNotFoundError as error:
                top = (error.name or name).partition(".")[0]
                if top in OWN_MODULES:
                    raise
                extra = EXTRA_OF_MODULE.get(top, "?")
                return f"needs the {extra} extra ({top} is not installed)"
    return None


def test_pages_hold_examples():
    """The front door keeps its quickstarts: Python examples and kelvane commands."""
    readme = ROOT / "README.md"
    assert python_blocks(readme), "README.md has no python example"
    assert command_lines(readme), "README.md has no kelvane command"
    assert len(PAGES) > 1, "docs/ holds no page"


@pytest.mark.parametrize("page", [p for p in PAGES if python_blocks(p)], ids=page_id)
def test_python_examples(page, tmp_path, monkeypatch):
    """The page's blocks run in order; from the first block that imports a module of an extra
    that is not installed, the rest of the page is skipped."""
    blocks = python_blocks(page)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    namespace = {"__name__": "__doc_example__"}
    for start, text in blocks:
        reason = missing_extra(text)
        if reason:
            pytest.skip(f"{page_id(page)}, from line {start} on: {reason}")
        # Padded so that a traceback names the page's own line numbers.
        code = compile("\n" * (start - 1) + text, str(page), "exec")
        exec(code, namespace)


@pytest.mark.parametrize("page", [p for p in PAGES if command_lines(p)], ids=page_id)
def test_kelvane_commands(page, tmp_path):
    commands = command_lines(page)
    pytest.importorskip("typer", reason="the kelvane command needs the analysis extra")
    program = Path(sys.executable).with_name("kelvane")
    assert program.is_file(), f"no kelvane command beside {sys.executable}"
    env = {**os.environ, "MPLBACKEND": "Agg"}
    for line, command in commands:
        args = shlex.split(command)
        result = subprocess.run(
            [str(program), *args[1:]],
            cwd=tmp_path,
            env=env,
            capture_output=True,
            text=True,
            timeout=300,
            check=False,
        )
        assert result.returncode == 0, (
            f"{page_id(page)}:{line}: {command!r} exited {result.returncode}\n{result.stderr}"
        )


def anchors(page):
    """The anchors of a page's headings, made as GitHub makes them."""
    found, in_fence = set(), False
    for line in page.read_text().splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
        elif not in_fence and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


@pytest.mark.parametrize("page", PAGES, ids=page_id)
def test_relative_links_resolve(page):
    broken = []
    for target in LINK.findall(page.read_text()):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        path = (page.parent / file).resolve() if file else page
        if not path.exists() or (anchor and path.suffix == ".md" and anchor not in anchors(path)):
            broken.append(target)
    assert not broken, f"{page_id(page)} links to missing files or headings: {broken}"
