#!/usr/bin/env bash
# Runs the tests under ThreadSanitizer: the C++ suite (threads_test.cpp runs simulators on
# several threads) built with -fsanitize=thread in build/tsan, then the Python thread tests
# (tests/python/core/test_threads.py) against a TSan build of the module installed into its own
# virtual environment (build/tsan-venv), with the TSan runtime preloaded into the interpreter.
# Any report fails the run (halt_on_error); nothing is suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
root=$(pwd)

install_packages g++ libgtest-dev

dev_venv

tsan_options="halt_on_error=1:second_deadlock_stack=1"

# GCC 12's TSan runtime expects the address-space layout of kernels with few random mmap bits;
# with more it may stop at start-up ("unexpected memory mapping"). Running without address-space
# randomisation avoids that, where the container lets setarch switch it off.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
else
  echo "note: setarch -R is not permitted here; running TSan with address-space randomisation"
fi

section "C++ tests (TSan)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TSAN=ON \
  -DKELVANE_WERROR=ON -DKELVANE_BUILD_BENCHMARKS=OFF -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build/tsan
TSAN_OPTIONS="$tsan_options" "${no_aslr[@]}" ctest --test-dir build/tsan --output-on-failure \
  --parallel "$(nproc)"

section "Python thread tests (TSan)"
venv="$root/build/tsan-venv"
side_venv "$venv"
install_requirements "$venv/bin/python" test
pip_install "$venv/bin/python" --force-reinstall --no-deps \
  -Ccmake.define.KELVANE_TSAN=ON -Ccmake.define.KELVANE_WERROR=ON \
  -Ccmake.build-type=RelWithDebInfo -Cbuild-dir="$root/build/tsan-wheel" .
# Reports go to files: pytest captures the standard streams of some tests, and a report written
# there would be lost when TSan stops the interpreter.
logs="$root/build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
(cd tests/python && "${no_aslr[@]}" env LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
  TSAN_OPTIONS="$tsan_options:log_path=$logs/report" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider core/test_threads.py) || status=$?
if compgen -G "$logs/report*" >/dev/null; then
  cat "$logs"/report* >&2
  echo "ThreadSanitizer reported the problems above" >&2
  exit 1
fi
exit "$status"
