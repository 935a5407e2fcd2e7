#!/usr/bin/env bash
# Runs the C++ tests and the Python tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# The Python tests run against a sanitized build of the module installed into its own virtual
# environment (build/sanitize-venv), with the sanitizer runtimes preloaded into the interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
root=$(pwd)

dev_venv

section "C++ tests (ASan + UBSan)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=ON \
  -DKELVANE_BUILD_BENCHMARKS=OFF -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --test-dir build/sanitize --output-on-failure \
  --parallel "$(nproc)"

section "Python tests (ASan + UBSan)"
venv="$root/build/sanitize-venv"
side_venv "$venv"
# The test requirements and those of the rl, analysis and grib extras (not ray, video or train:
# their tests exercise no native code of ours that the others do not).
install_requirements "$venv/bin/python" test rl analysis grib
pip_install "$venv/bin/python" --force-reinstall --no-deps \
  -Ccmake.define.KELVANE_SANITIZE=ON -Ccmake.build-type=RelWithDebInfo \
  -Cbuild-dir="$root/build/sanitize-wheel" .
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# Leak checking is off for the interpreter: CPython keeps many objects alive until exit.
# The fuzz and state-machine tests run the "sanitize" Hypothesis profile (fewer examples).
# The workers of the parallel run (pytest-xdist) inherit the preload and the options.
run_pytest LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1 HYPOTHESIS_PROFILE="${HYPOTHESIS_PROFILE:-sanitize}" \
  "$venv/bin/python" -p no:cacheprovider
