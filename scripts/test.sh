#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the unit, integration and end-to-end tests (ctest) on a normal build,
#   2. the same tests on an AddressSanitizer + UndefinedBehaviorSanitizer build,
#   3. the fuzz targets for a bounded time each (clang, libFuzzer, sanitizers),
#   4. the unit tests of the threaded parts on a ThreadSanitizer build,
#   5. the HTML interface in a real browser,
#   6. the C++ formatting against .clang-format and clang-tidy on the
#      changed files,
# and at its end checks that no process any of them started is left.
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

# No accessibility bridge in any process the tests start: it would start a
# bus of its own that outlives them.
export NO_AT_BRIDGE=1 GTK_A11Y=none
# Every process started from here on carries this mark in its environment,
# so the ones left at the end can be found (and named) by it.
export SCREEN_TEST_RUN="$$-$(date +%s%N)"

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

echo "== clang-tidy"
# On the C++ files this change touches (against origin/main, else the last
# commit), with the normal build's compile commands and generated headers.
if command -v clang-tidy >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  base=$(git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main 2>/dev/null || true)
  # On main itself (or without it) the last commit is the change.
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then base=$(git rev-parse -q --verify HEAD~ || true); fi
  changed=()
  if [ -n "$base" ]; then
    while IFS= read -r f; do
      [ -f "$f" ] && changed+=("$f")
    done < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' ':!tests/fuzz/*')
  fi
  if [ ${#changed[@]} -eq 0 ]; then
    summary+=("clang-tidy: passed (no C++ source changed)")
  elif printf '%s\0' "${changed[@]}" | xargs -0 -n 4 -P "$jobs" clang-tidy -p build --quiet; then
    summary+=("clang-tidy: passed (${#changed[@]} files)")
  else
    summary+=("clang-tidy: FAILED (see the warnings above)"); status=1
  fi
fi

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

echo "== threaded parts under ThreadSanitizer"
# Only the test programs of the threaded parts, and of those only the tests
# that exercise threads without a player program (this build makes none):
# the player proxy and its writer thread, the pointer hook thread and the
# relay of its events to players, the pipe reader and sender, the feed
# threads, the telemetry uploader and the apply worker (its runs against the
# test program's own stand-in players).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCREEN_TSAN=ON -DSCREEN_BENCH=OFF \
  >/dev/null || exit 1
cmake --build build-tsan --target test_players test_player test_feeds test_telemetry test_mainwindow || exit 1
tsan_tests='^(ProxyTest|MouseHookTest|MouseRelayThreads|PlayerProtocol|PipeSocket|PipeSenderTest|LineSplitterTest|AudioCaptureTest|NowPlaying|SystemInformation|Telemetry|ApplyWorkerThreads)'
# Tests among them that start a real player need the program, which this build
# does not make.
tsan_skip='^NowPlayingBusTest\.TheProgramsOwnPlayers'
# GLib, GObject and GIO synchronise with futexes of their own, which the
# sanitizer cannot see: what their uninstrumented code allocates and frees
# on their worker threads is left out, every access of ours is checked.
if TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1" \
   ctest --test-dir build-tsan -R "$tsan_tests" -E "$tsan_skip" -j "$test_jobs" --output-on-failure --timeout 600; then
  summary+=("tests (tsan): passed")
else
  summary+=("tests (tsan): FAILED"); status=1
fi

if [ -f tests/ui/run.sh ]; then
  echo "== interface in a browser"
  if bash tests/ui/run.sh; then summary+=("ui: passed"); else summary+=("ui: FAILED"); status=1; fi
fi

echo "== processes left behind"
# Whatever still carries this run's mark (other than this shell) was started
# by a test and never ended: named, ended by its pid, and a failure.
leftovers() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    # This shell and the subshell running this function carry the mark too.
    case $p in "$$" | "$BASHPID") continue ;; esac
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "SCREEN_TEST_RUN=$mark" && echo "$p"
  done
}
mark=$SCREEN_TEST_RUN
export -n SCREEN_TEST_RUN
left=()
for _ in $(seq 20); do  # processes on their way out get a few seconds
  mapfile -t left < <(leftovers)
  [ ${#left[@]} -eq 0 ] && break
  sleep 0.5
done
if [ ${#left[@]} -eq 0 ]; then
  summary+=("processes left behind: none")
else
  for p in "${left[@]}"; do
    echo "left behind: $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-200)"
    kill -KILL "$p" 2>/dev/null
  done
  summary+=("processes left behind: ${#left[@]} (FAILED; named above)"); status=1
fi

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
