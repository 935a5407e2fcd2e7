"""The spill-map config's one field list as the built module gives it, and the references written
from it and from the one statement of the reward: docs/envs.md and the stub are current
(regenerate them with ``python -m kelvane_lab.envs.config_reference docs/envs.md
python/kelvane_lab/_native.pyi``), and the generator refuses broken markers."""

import math
import re
import subprocess
import sys
from pathlib import Path

import pytest
from kelvane_lab import _native
from kelvane_lab.envs import config_reference
from kelvane_lab.envs.config_reference import PYTHON_TYPES, REWARD, with_references

ROOT = Path(__file__).resolve().parents[3]
REFERENCED = [ROOT / "docs" / "envs.md", ROOT / "python" / "kelvane_lab" / "_native.pyi"]
COMMAND = "python -m kelvane_lab.envs.config_reference docs/envs.md python/kelvane_lab/_native.pyi"

FIELDS = _native.SpillMapConfig.fields()
NAMES = [field["name"] for field in FIELDS]


@pytest.mark.parametrize("path", REFERENCED, ids=lambda path: path.name)
def test_the_references_are_current(path):
    text = path.read_text(encoding="utf-8")
    assert with_references(text) == text, f"{path.name} is stale: {COMMAND}"


def test_the_docs_hold_each_field_and_the_reward():
    # What the currentness test cannot see: that the generated parts are where they belong.
    page = (ROOT / "docs" / "envs.md").read_text(encoding="utf-8")
    rewards = page[page.index("### Rewards") : page.index("### Starting state")]
    assert REWARD in rewards
    config = page[page.index("### Config") : page.index("### Version history")]
    for field in FIELDS:
        assert f"| `{field['name']}` | {PYTHON_TYPES[field['type']]} | {field['default']!r} |" in (
            config
        )
    stub = (ROOT / "python" / "kelvane_lab" / "_native.pyi").read_text(encoding="utf-8")
    body = stub[stub.index("class SpillMapConfig:") : stub.index("def generate_map")]
    declared = re.findall(r"^    (\w+): (\w+)$", body, flags=re.MULTILINE)
    assert declared == [(f["name"], PYTHON_TYPES[f["type"]]) for f in FIELDS]


def test_the_fields_are_the_configs_attributes_with_their_defaults():
    config = _native.SpillMapConfig()
    attributes = {
        name
        for name in dir(config)
        if not name.startswith("_") and not callable(getattr(config, name))
    }
    assert len(NAMES) == len(set(NAMES))
    assert set(NAMES) == attributes
    for field in FIELDS:
        value = getattr(config, field["name"])
        assert type(value) is type(field["default"]), field["name"]
        assert type(value).__name__ == PYTHON_TYPES[field["type"]], field["name"]
        assert value == field["default"], field["name"]
        assert field["doc"], field["name"]
        # The attribute's docstring is the field's doc.
        assert getattr(_native.SpillMapConfig, field["name"]).__doc__ == field["doc"]
    config.validate()


def test_the_env_takes_every_field_but_n_agents_in_declaration_order():
    spill_map = pytest.importorskip("kelvane_lab.envs.spill_map")
    assert list(spill_map.CONFIG_FIELDS) == NAMES


# A value outside each kind of range the fields use. A new kind of range needs a row here.
OUTSIDE = {
    ">= 1": 0,
    ">= 0": -1,
    "a finite number >= 0": -0.5,
    "in (0, 1]": 0.0,
    "in [0, 1]": 1.5,
    "a finite number": math.inf,
}


@pytest.mark.parametrize("field", [f for f in FIELDS if f["range"]], ids=lambda f: f["name"])
def test_each_field_is_validated_against_its_range(field):
    config = _native.SpillMapConfig()
    value = OUTSIDE[field["range"]]
    setattr(config, field["name"], type(field["default"])(value))
    with pytest.raises(ValueError, match=r"^[^\n]*$") as raised:
        config.validate()
    assert str(raised.value).startswith(f"{field['name']} must be {field['range']}, got ")


@pytest.mark.parametrize(
    ("name", "value", "message"),
    [
        ("n_agents", 0, "n_agents must be >= 1, got 0.000000"),
        ("coverage_goal", 1.5, "coverage_goal must be in (0, 1], got 1.500000"),
        ("team_weight", -0.1, "team_weight must be in [0, 1], got -0.100000"),
        ("wind_strength", math.nan, "wind_strength must be a finite number >= 0, got nan"),
        ("dt", -math.inf, "dt must be a finite number, got -inf"),
        ("source_fuel", -7, "source_fuel must be >= 0, got -7.000000"),
    ],
)
def test_validation_messages(name, value, message):
    config = _native.SpillMapConfig()
    setattr(config, name, value)
    with pytest.raises(ValueError, match=re.escape(message)) as raised:
        config.validate()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "changes",
    [
        {},
        {"view_radius": 5, "triangular": True, "coverage_goal": 0.7},
        {"kw": 0.1, "kc": 1e-05, "gamma": 1e16, "flow": -0.0},
        {"dt": math.inf, "wind_strength": math.nan, "step_cost": 1 / 3, "land_penalty": 1e15},
        {"n_agents": 2**31 - 1, "source_fuel": -(2**31)},
    ],
)
def test_repr_is_pythons_notation_of_every_field(changes):
    config = _native.SpillMapConfig()
    for name, value in changes.items():
        setattr(config, name, value)
    expected = ", ".join(f"{name}={getattr(config, name)!r}" for name in NAMES)
    assert repr(config) == f"SpillMapConfig({expected})"


def test_the_reward_names_only_fields_and_reaches_the_docstring():
    named = set(re.findall(r"`(\w+)`", REWARD))
    assert named, "REWARD names no field"
    assert named <= set(NAMES)
    for cost in ("step_cost", "land_penalty", "team_weight"):
        assert cost in REWARD
    spill_map_v0 = pytest.importorskip("kelvane_lab.envs.spill_map_v0")
    doc = spill_map_v0.__doc__
    assert doc is not None
    flattened = " ".join(line.strip() for line in doc.splitlines())
    assert " ".join(line.strip() for line in REWARD.splitlines()) in flattened


def test_only_the_lines_between_markers_change():
    text = (
        "# Title\n"
        "before\n"
        "<!-- spill-map-reward:begin -->\n"
        "an old statement\n"
        "of the reward\n"
        "<!-- spill-map-reward:end -->\n"
        "between\n"
        "<!-- spill-map-config:begin -->\n"
        "<!-- spill-map-config:end -->\n"
        "after\n"
    )
    current = with_references(text)
    assert current == (
        "# Title\nbefore\n<!-- spill-map-reward:begin -->\n"
        + config_reference.reward_markdown()
        + "<!-- spill-map-reward:end -->\nbetween\n<!-- spill-map-config:begin -->\n"
        + config_reference.config_table()
        + "<!-- spill-map-config:end -->\nafter\n"
    )
    assert with_references(current) == current


@pytest.mark.parametrize(
    ("text", "match"),
    [
        ("no markers at all\n", "no markers"),
        ("<!-- spill-map-config:begin -->\nrows\n", "spill-map-config:begin without"),
        ("rows\n<!-- spill-map-config:end -->\n", "spill-map-config:end without"),
        (
            "<!-- spill-map-config:begin -->\n<!-- spill-map-reward:end -->\n",
            "spill-map-reward:end without",
        ),
        ("# spill-map-colours:begin\n# spill-map-colours:end\n", "unknown marker"),
        (
            "<!-- spill-map-config:begin -->\n<!-- spill-map-reward:begin -->\n",
            "spill-map-reward:begin inside spill-map-config",
        ),
    ],
)
def test_broken_markers_are_refused(text, match):
    with pytest.raises(ValueError, match=match):
        with_references(text)


def run(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "kelvane_lab.envs.config_reference", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )


def test_the_command_rewrites_stale_files_and_refuses_bad_ones(tmp_path):
    stale = tmp_path / "page.md"
    stale.write_text("x\n<!-- spill-map-config:begin -->\nold\n<!-- spill-map-config:end -->\n")
    result = run("page.md", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "wrote page.md\n"
    rewritten = stale.read_text()
    assert "old" not in rewritten
    assert with_references(rewritten) == rewritten
    again = run("page.md", cwd=tmp_path)
    assert (again.returncode, again.stdout) == (0, "page.md is current\n")
    assert stale.read_text() == rewritten

    usage = run(cwd=tmp_path)
    assert usage.returncode == 2
    assert usage.stderr.startswith("usage: python -m kelvane_lab.envs.config_reference")

    (tmp_path / "plain.md").write_text("nothing to write\n")
    for name, message in [("plain.md", "no markers"), ("missing.md", "No such file")]:
        failed = run(name, cwd=tmp_path)
        assert failed.returncode == 1
        assert failed.stderr.count("\n") == 1, failed.stderr
        assert message in failed.stderr, failed.stderr
