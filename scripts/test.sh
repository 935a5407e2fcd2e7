#!/usr/bin/env bash
# The project's one test command: installs what it needs (system packages with apt-get when
# missing, Python packages into .venv inside the checkout), checks the formatting, then builds
# and runs the C++ tests, installs the package and runs the Python tests and a short demo.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh

section() { printf '\n== %s\n' "$*"; }

section "system packages"
install_packages g++ libgtest-dev
echo "ok"

section "python environment (.venv)"
dev_venv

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
# Every extra, so that their tests run (ray brings the analysis extra too); torch pinned to the
# CPU build that stable-baselines3 (the train extra) takes instead of a CUDA build.
"$py" -m pip install -q --disable-pip-version-check ".[rl,video,train,ray]" torch==2.13.0

section "demo"
rm -f build/demo-ci.png
"$py" demo/run_demo.py --steps 30 --output build/demo-ci.png
[ -s build/demo-ci.png ] || { echo "demo wrote no image" >&2; exit 1; }

section "Python tests"
(cd tests/python && "$py" -m pytest -q)
