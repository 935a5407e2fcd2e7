"""The package's shape: no import cycle among kelvane_lab's modules or include cycle among the C++
headers, and importing the maps, the scenarios or the command leaves Gymnasium alone."""

import ast
import re
import subprocess
import sys
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[3]
PACKAGE = REPOSITORY / "python" / "kelvane_lab"


def cycle(graph: dict[str, set[str]]) -> list[str] | None:
    """A cycle of the directed graph (as the list of its nodes), or None."""
    state: dict[str, int] = {}
    path: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        path.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == 1:
                return [*path[path.index(target) :], target]
            if target not in state and (found := visit(target)):
                return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state and (found := visit(node)):
            return found
    return None


def module_name(path: Path) -> str:
    parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def imports_of(path: Path, modules: set[str]) -> set[str]:
    """kelvane_lab modules that ``path`` imports, at module level or inside functions; a
    package's import of its own submodule (``from . import x`` in __init__) counts too."""
    name = module_name(path)
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            targets = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                anchor = package.rsplit(".", node.level - 1)[0] if node.level > 1 else package
                base = f"{anchor}.{base}" if base else anchor
            targets = [base] + [f"{base}.{alias.name}" for alias in node.names]
        else:
            continue
        found.update(t for t in targets if t in modules and t != name)
    return found


def test_no_import_cycle_among_kelvane_lab_modules():
    paths = sorted(PACKAGE.rglob("*.py"))
    modules = {module_name(p) for p in paths}
    graph = {module_name(p): imports_of(p, modules) for p in paths}
    # A package imports its submodules to re-export them; a submodule importing a sibling
    # through the package is what would close a loop, so the package's own edges are dropped.
    graph = {
        node: {t for t in targets if not t.startswith(node + ".")}
        for node, targets in graph.items()
    }
    assert cycle(graph) is None, " -> ".join(cycle(graph) or [])


def test_no_include_cycle_among_the_cpp_headers():
    src = REPOSITORY / "src"
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
    graph = {
        str(h.relative_to(src)): set(include.findall(h.read_text())) for h in src.rglob("*.hpp")
    }
    assert cycle(graph) is None, " -> ".join(cycle(graph) or [])


def test_cycle_finder_finds_a_cycle():
    assert cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}) == ["a", "b", "c", "a"]
    assert cycle({"a": {"b"}, "b": set()}) is None


@pytest.mark.parametrize(
    "modules",
    [
        "kelvane_lab",
        "kelvane_lab.maps",
        "kelvane_lab.scenarios",
        "kelvane_lab.cli.app",
    ],
)
def test_importing_leaves_gymnasium_alone(modules):
    pytest.importorskip("gymnasium")
    if modules != "kelvane_lab" and modules != "kelvane_lab.maps":
        pytest.importorskip("typer")
        pytest.importorskip("xarray")
    code = f"import sys, {modules}; print('gymnasium' in sys.modules)"
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=120
    )
    assert result.stdout.strip() == "False"


def test_importing_the_envs_registers_the_environment():
    pytest.importorskip("gymnasium")
    code = "import gymnasium, kelvane_lab.envs; print('kelvane/SpillMap-v0' in gymnasium.registry)"
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=120
    )
    assert result.stdout.strip() == "True"
