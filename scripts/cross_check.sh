#!/usr/bin/env bash
# Checks that a seed gives the same history whatever the compiler, optimisation level and
# processor: builds the core and the C++ tests in several configurations (clang-19 at -O0,
# clang-19 and g++ at -O3 -march=native, g++ cross-compiled for aarch64 and run under
# qemu-aarch64), runs the whole C++ suite in each, including the pinned histories of
# tests/cpp/history_test.cpp, and prints a table of the results and the history checksums.
# Installs the compilers, qemu and GoogleTest's sources with apt-get when missing. Each
# configuration builds in build/cross/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
root=$(pwd)
started=$SECONDS

section "system packages"
install_packages g++ clang-19 g++-aarch64-linux-gnu qemu-user libgtest-dev
echo "ok"

dev_venv

out="$root/build/cross"
mkdir -p "$out"
toolchain="$root/cmake/aarch64-linux-gnu.cmake"
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)

# GoogleTest for aarch64, from the sources that libgtest-dev ships.
gtest_for_aarch64() {
  local prefix="$out/aarch64-gtest"
  if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/aarch64-gtest-build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev -Wno-deprecated >/dev/null
    cmake --build "$out/aarch64-gtest-build" >/dev/null
    cmake --install "$out/aarch64-gtest-build" >/dev/null
  fi
  echo "$prefix/lib/cmake/GTest"
}

# The compile flags that a core source actually received, from the compilation database.
core_flags() {
  "$py" - "$1/compile_commands.json" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("src/simulator/step.cpp"):
        words = shlex.split(entry["command"])
        keep = [w for w in words if w.startswith(("-O", "-m", "-ffp-", "-fno-fast", "-ffast"))]
        print(" ".join(keep))
        break
EOF
}

names=()
declare -A compiler flags arch passed cellular triangular seconds
failed=0

# check NAME CXX BUILD_TYPE FLAGS [extra cmake arguments...]: FLAGS replace the build type's.
check() {
  local name=$1 cxx=$2 build_type=$3 type_flags=$4
  shift 4
  local dir="$out/$name"
  local t0=$SECONDS
  names+=("$name")
  section "$name"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_CXX_FLAGS_"${build_type^^}"="$type_flags" -DKELVANE_WERROR=ON \
    -DKELVANE_BUILD_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DPython_EXECUTABLE="$py" "$@" >/dev/null
  cmake --build "$dir"
  compiler[$name]="$cxx $("$cxx" -dumpfullversion 2>/dev/null || "$cxx" -dumpversion)"
  flags[$name]=$(core_flags "$dir")
  if [[ " ${flags[$name]} " != *" -ffp-contract=off "* || " ${flags[$name]} " != *" -fno-fast-math "* ]]; then
    echo "the core was built without -ffp-contract=off -fno-fast-math" >&2
    failed=1
  fi
  local binary="$dir/tests/cpp/kelvane_tests"
  arch[$name]=$(readelf -h "$binary" | sed -n 's/^ *Machine: *\(Advanced Micro Devices \)*//p')

  local log="$dir/ctest.log"
  if ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" >"$log" 2>&1; then :; else
    cat "$log"
    failed=1
  fi
  tail -n 3 "$log"
  local total failures skipped
  total=$(sed -n 's/^[0-9]*% tests passed.* out of \([0-9]*\)$/\1/p' "$log")
  failures=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed.*/\1/p' "$log")
  skipped=$(grep -c '(Skipped)$' "$log" || true)
  passed[$name]="$((${total:-0} - ${failures:-0} - skipped))/${total:-0} ($skipped skipped)"

  # The checksums the history test computed, from its XML report.
  local launcher=()
  if [ "${arch[$name]}" = AArch64 ]; then
    launcher=("${emulator[@]}")
  fi
  local report="$dir/history.xml"
  "${launcher[@]}" "$binary" --gtest_filter='History.*' --gtest_output="xml:$report" \
    >/dev/null 2>&1 || failed=1
  cellular[$name]=$(sed -n 's/.*name="cellular_checksum" value="\([0-9]*\)".*/\1/p' "$report")
  triangular[$name]=$(sed -n 's/.*name="triangular_checksum" value="\([0-9]*\)".*/\1/p' "$report")
  seconds[$name]=$((SECONDS - t0))
}

# clang-19's reading of some virtual processors (AVX10.1 reported without its 512-bit form) makes
# -march=native warn about its own feature list; that warning concerns the driver, not the code.
clang_native="-march=native"
if ! echo 'int main() {}' | clang++-19 -march=native -Werror -x c++ -fsyntax-only - 2>/dev/null; then
  clang_native="-march=native -Wno-invalid-feature-combination"
fi

# GCC 12's own AVX-512 headers warn that the self-initialised value of _mm256_undefined_pd is
# used uninitialised (GCC bug 105593) wherever Eigen's AVX-512 reductions are inlined; the
# warning is switched off for g++ at -march=native where that header is hit. The other builds
# keep it.
gcc_native="-march=native"
cat >"$out/avx512-probe.cpp" <<'EOF'
#include <immintrin.h>
double upper_half(__m512d x) { return _mm256_cvtsd_f64(_mm512_extractf64x4_pd(x, 1)); }
EOF
if ! g++ -O3 -march=native -Wall -Werror -c "$out/avx512-probe.cpp" -o /dev/null 2>/dev/null &&
  g++ -O3 -march=native -Wall -Wno-uninitialized -Wno-maybe-uninitialized -Werror \
    -c "$out/avx512-probe.cpp" -o /dev/null 2>/dev/null; then
  gcc_native="-march=native -Wno-uninitialized -Wno-maybe-uninitialized"
fi

check clang19-O0 clang++-19 Debug "-O0 -g"
check clang19-O3-native clang++-19 Release "-O3 $clang_native -DNDEBUG"
check gcc-O3-native g++ Release "-O3 $gcc_native -DNDEBUG"
section "GoogleTest for aarch64"
gtest_dir=$(gtest_for_aarch64)
echo "$gtest_dir"
check aarch64-gcc-O2 aarch64-linux-gnu-g++ Release "-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGTest_DIR="$gtest_dir"

section "results"
row() { printf '%-18s %-30s %-52s %-8s %-20s %-20s %-20s %s\n' "$@"; }
row config compiler "core flags" arch "tests passed" "cellular history" "triangular history" time
reference="${cellular[${names[0]}]:-}/${triangular[${names[0]}]:-}"
for name in "${names[@]}"; do
  row "$name" "${compiler[$name]}" "${flags[$name]}" "${arch[$name]}" "${passed[$name]}" \
    "${cellular[$name]:-none}" "${triangular[$name]:-none}" "${seconds[$name]}s"
  if [ "${cellular[$name]:-}/${triangular[$name]:-}" != "$reference" ] || [ "$reference" = / ]; then
    echo "the history differs in $name" >&2
    failed=1
  fi
done
echo "total time: $((SECONDS - started))s"
exit "$failed"
