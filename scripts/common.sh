# shellcheck shell=bash
# Sourced by the project's scripts from the repository's root: installing the Debian packages
# they need, the development environment .venv and the other environments' requirements, which
# all come from pyproject.toml.

# Prints a heading for the next part of a script's output, with the time since the script
# started (where each stage's time goes, in CI's log).
section() { printf '\n== %s [%dm%02ds]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# Installs, with apt-get, those of the given Debian packages that are not installed yet.
install_packages() {
  local missing=() pkg sudo=""
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# pip_install PYTHON ARGS...: pip install into the environment of the interpreter PYTHON.
pip_install() {
  local python=$1
  shift
  "$python" -m pip install -q --disable-pip-version-check "$@"
}

# requirements NAME...: prints, one a line, what the named extras of pyproject.toml (test, rl,
# ...) and its dependency groups (written @dev) require; naming an extra brings the package's
# own dependencies too, as `pip install '.[test,rl]'` would. That way an environment gets the
# requirements of extras without the package being built for it, and they are written once.
requirements() {
  "${py:-python3}" - "$@" <<'EOF'
import re
import sys
import tomllib

with open("pyproject.toml", "rb") as file:
    pyproject = tomllib.load(file)
project = pyproject["project"]
extras = project.get("optional-dependencies", {})
groups = pyproject.get("dependency-groups", {})
# An extra may name others of the same package: "kelvane[analysis]".
itself = re.compile(re.escape(project["name"]) + r"\[([^]]*)\]")
found = []


def add_extra(name):
    for requirement in extras[name]:
        if match := itself.fullmatch(requirement.replace(" ", "")):
            for other in match.group(1).split(","):
                add_extra(other)
        else:
            found.append(requirement)


def add_group(name):
    for entry in groups[name]:
        if isinstance(entry, dict):
            add_group(entry["include-group"])
        else:
            found.append(entry)


for name in sys.argv[1:]:
    if name.startswith("@"):
        add_group(name[1:])
    else:
        found.extend(project.get("dependencies", []))
        add_extra(name)
print("\n".join(dict.fromkeys(found)))
EOF
}

# install_requirements PYTHON NAME...: installs the requirements of the named extras and groups
# (see requirements) into the environment of the interpreter PYTHON.
install_requirements() {
  local python=$1 list
  shift
  list=$(requirements "$@")
  local wanted
  mapfile -t wanted <<<"$list"
  pip_install "$python" "${wanted[@]}"
}

# Creates .venv when missing, installs the dev dependency group into it and puts it first on
# PATH; sets py to its interpreter.
dev_venv() {
  [ -x .venv/bin/python ] || python3.11 -m venv .venv || python3 -m venv .venv
  py="$(pwd)/.venv/bin/python"
  install_requirements "$py" @dev
  PATH="$(pwd)/.venv/bin:$PATH"
  export PATH
}

# The number of pytest-xdist workers for this machine: one per core this process may run on
# (nproc: the affinity mask that taskset sets, and the cgroup's), but no more than the available
# memory holds at about 2 GiB each (a worker that has imported every extra's packages holds some
# 1.3 GiB; a training or an ensemble on forcing takes more), and at least one.
# PYTEST_XDIST_AUTO_NUM_WORKERS, when set, is taken as it is.
pytest_workers() {
  if [ -n "${PYTEST_XDIST_AUTO_NUM_WORKERS:-}" ]; then
    echo "$PYTEST_XDIST_AUTO_NUM_WORKERS"
    return
  fi
  local cores available_kib by_memory
  cores=$(nproc)
  available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  by_memory=$((${available_kib:-0} / (2 * 1024 * 1024)))
  ((by_memory < cores)) && cores=$by_memory
  echo $((cores < 1 ? 1 : cores))
}

# run_pytest [NAME=VALUE...] PYTHON ARGS...: pytest from tests/python with the interpreter
# PYTHON (and the variables NAME set for it alone), its tests spread over pytest_workers workers
# (pytest-xdist, from the test extra: -n auto, which reads the count from
# PYTEST_XDIST_AUTO_NUM_WORKERS; alone, it would count every core of the machine where psutil is
# installed). The workers inherit the variables. Tests that share something a worker makes once
# are grouped (tests/python/conftest.py) and --dist loadgroup keeps each group on one worker.
run_pytest() {
  local settings=()
  while [[ "${1:-}" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
    settings+=("$1")
    shift
  done
  local python=$1 workers
  shift
  workers=$(pytest_workers)
  echo "pytest-xdist workers: $workers ($(nproc) cores)"
  (cd tests/python &&
    env PYTEST_XDIST_AUTO_NUM_WORKERS="$workers" "${settings[@]}" \
      "$python" -m pytest -q -n auto --dist loadgroup "$@")
}

# side_venv DIR: creates the virtual environment DIR when missing, for a build of the package
# of its own (sanitized, for example) beside .venv's.
side_venv() {
  [ -x "$1/bin/python" ] || python3 -m venv "$1"
}
