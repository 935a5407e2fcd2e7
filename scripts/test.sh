#!/usr/bin/env bash
# The project's one test command: installs what it needs (system packages with apt-get when
# missing, Python packages into .venv inside the checkout), checks the formatting and the shell
# scripts, then builds and runs the C++ tests, installs the package, type-checks kelvane_lab,
# checks the stubs of both compiled modules against the built modules, and runs the Python tests
# and a short demo.
#
# Usage: bash scripts/test.sh [--quick]
#   (none)   the full run, as CI does: every extra installed, so that every test runs (RLlib's
#            in an environment of their own, build/rllib-venv).
#   --quick  for day-to-day work: only the rl, analysis and grib extras (no torch, Ray or
#            video writer, the longest install; the tests needing them are skipped).
# Neither runs the sanitizers: scripts/sanitize.sh and scripts/tsan.sh do (.ci/run runs all).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  *)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

section "system packages"
install_packages g++ libgtest-dev shellcheck chromium chromium-driver
echo "ok"

section "python environment (.venv)"
dev_venv

section "formatting and shell scripts"
ruff check .
ruff format --check .
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
shellcheck -x scripts/*.sh .ci/run

section "C++ tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_WERROR=ON \
  -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure --parallel "$(nproc)"

section "Python package"
# One wheel, built once: .venv and the RLlib environment below install the same build.
rm -rf build/wheels
"$py" -m pip wheel -q --disable-pip-version-check --no-deps -w build/wheels .
wheel=$(echo build/wheels/kelvane-*.whl)
if $quick; then
  pip_install "$py" "${wheel}[test,demo,rl,analysis,grib]"
else
  # Every extra but rllib (below), so that their tests run (ray brings the analysis extra
  # too); torch pinned to the CPU build that stable-baselines3 (the train extra) takes instead
  # of a CUDA build.
  pip_install "$py" "${wheel}[test,demo,rl,video,train,torchrl,ray,grib]" torch==2.13.0
fi
# The same version may be installed already: this build replaces it.
pip_install "$py" --force-reinstall --no-deps "$wheel"

section "type check (mypy)"
mypy

section "stubs against the built modules (stubtest)"
"$py" -m mypy.stubtest --mypy-config-file pyproject.toml \
  --allowlist tests/stubtest_allowlist.txt kelvane kelvane_lab._native

section "demo"
rm -f build/demo-ci.png
"$py" demo/run_demo.py --steps 30 --output build/demo-ci.png
[ -s build/demo-ci.png ] || { echo "demo wrote no image" >&2; exit 1; }

section "Python tests"
run_pytest "$py"

if ! $quick; then
  section "RLlib tests (build/rllib-venv: RLlib pins an older Gymnasium than .venv's)"
  rllib_venv="$(pwd)/build/rllib-venv"
  side_venv "$rllib_venv"
  install_requirements "$rllib_venv/bin/python" test rllib
  pip_install "$rllib_venv/bin/python" torch==2.13.0
  pip_install "$rllib_venv/bin/python" --force-reinstall --no-deps "$wheel"
  run_pytest "$rllib_venv/bin/python" envs/test_rllib.py
fi
