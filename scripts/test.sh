#!/usr/bin/env bash
# The project's one test command: installs what it needs (system packages with apt-get when
# missing, Python packages into .venv inside the checkout), checks the formatting, then builds
# and runs the C++ tests, installs the package and runs the Python tests and a short demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

section() { printf '\n== %s\n' "$*"; }

section "system packages"
missing=()
for pkg in g++ libgtest-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
echo "ok"

section "python environment (.venv)"
[ -x .venv/bin/python ] || python3.11 -m venv .venv || python3 -m venv .venv
py="$root/.venv/bin/python"
"$py" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
export PATH="$root/.venv/bin:$PATH"

section "formatting"
ruff check .
ruff format --check .
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

section "C++ tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_WERROR=ON \
  -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure --parallel 2

section "Python package"
"$py" -m pip install -q --disable-pip-version-check ".[rl,video]"

section "demo"
rm -f build/demo-ci.png
"$py" demo/run_demo.py --steps 30 --output build/demo-ci.png
[ -s build/demo-ci.png ] || { echo "demo wrote no image" >&2; exit 1; }

section "Python tests"
(cd tests/python && "$py" -m pytest -q)
