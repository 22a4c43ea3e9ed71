#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the unit, integration and end-to-end tests (ctest) on a normal build,
#   2. the same tests on an AddressSanitizer + UndefinedBehaviorSanitizer build,
#   3. the fuzz targets for a bounded time each (clang, libFuzzer, sanitizers),
#   4. the HTML interface in a real browser,
#   5. the C++ formatting against .clang-format.
# Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
# Web-view tests render in software; leave room so that each finishes in time.
test_jobs=$(( jobs > 4 ? jobs / 2 : 2 ))
status=0
summary=()

run_ctest() {  # name build-dir
  local name=$1 dir=$2
  if ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --timeout 600; then
    summary+=("$name: passed")
  else
    summary+=("$name: FAILED")
    status=1
  fi
}

export NO_AT_BRIDGE=1

echo "== format"
# Every tracked C++ file follows .clang-format.
if command -v clang-format >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
    summary+=("format: passed")
  else
    summary+=("format: FAILED (run clang-format -i on the files named above)"); status=1
  fi
fi

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build || exit 1
echo "== tests"
run_ctest "tests" build

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSCREEN_SANITIZE=ON -DSCREEN_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan || exit 1
echo "== tests under ASan/UBSan"
# GTK and WebKit keep process-lifetime allocations; leaks are not what this run looks for.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "tests (asan+ubsan)" build-asan

if command -v clang++ >/dev/null; then
  echo "== fuzz targets"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSCREEN_FUZZ=ON -DSCREEN_SANITIZE=ON -DSCREEN_TESTS=ON -DSCREEN_BENCH=OFF >/dev/null || exit 1
  fuzz_targets=$(ninja -C build-fuzz -t targets all 2>/dev/null | grep -o '^fuzz_[a-z_0-9]*' | sort -u)
  if [ -n "$fuzz_targets" ]; then
    cmake --build build-fuzz --target $fuzz_targets || exit 1
    if bash tests/fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}"; then
      summary+=("fuzz: passed")
    else
      summary+=("fuzz: FAILED"); status=1
    fi
  fi
fi

if [ -f tests/ui/run.sh ]; then
  echo "== interface in a browser"
  if bash tests/ui/run.sh; then summary+=("ui: passed"); else summary+=("ui: FAILED"); status=1; fi
fi

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
