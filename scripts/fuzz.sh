#!/usr/bin/env bash
# Fuzzes the map file reader with libFuzzer: installs clang-19 and its fuzzer/sanitizer
# runtimes with apt-get when missing, builds tests/fuzz/map_file_fuzzer (ASan + UBSan) in
# build/fuzz, and runs it with the dictionary on a copy of the committed seed corpus, so the
# repository's corpus stays as it is. Fails when libFuzzer reports a crash, leak, timeout or
# out-of-memory, and prints the execution count and coverage it reached.
#
# Usage: bash scripts/fuzz.sh [SECONDS]    (or FUZZ_SECONDS=...; default 60, the CI smoke run)
# Extra libFuzzer flags can be given in FUZZ_FLAGS, for example FUZZ_FLAGS=-runs=1000000, and
# the working directory (corpus copy, log, crash files) in FUZZ_WORK (default build/fuzz/run).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
root=$(pwd)

seconds=${1:-${FUZZ_SECONDS:-60}}
build="$root/build/fuzz"

install_packages clang-19 libclang-rt-19-dev

dev_venv

section "building map_file_fuzzer (clang-19, libFuzzer + ASan + UBSan)"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Debug \
  -DKELVANE_FUZZ=ON -DKELVANE_WERROR=ON -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF \
  -DPython_EXECUTABLE="$py" >/dev/null
cmake --build "$build" --target map_file_fuzzer

section "fuzzing the map file reader for ${seconds}s"
work=${FUZZ_WORK:-$build/run}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp tests/fuzz/corpus/map_file/* "$work/corpus/"
log="$work/fuzz.log"
status=0
# shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
"$build/tests/fuzz/map_file_fuzzer" "$work/corpus" \
  -dict=tests/fuzz/map_file.dict -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" ${FUZZ_FLAGS:-} >"$log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^Done [0-9]+ runs' "$log" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|new_units_added)' \
  "$log" || true
problems='ERROR: libFuzzer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|map_file_fuzzer: '
if ((status != 0)) || grep -qE "$problems" "$log"; then
  echo "fuzzing found a problem (exit status $status); log: $log" >&2
  tail -n 60 "$log" >&2
  ls -l "$work/artifacts" >&2
  exit 1
fi
echo "no crash, leak or timeout"
