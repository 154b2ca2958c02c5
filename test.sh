#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test suite.
# OSTREL_BUILD_TYPE=release builds the tests as Release (no sanitizers) in build/release-tests
# instead; OSTREL_BUILD_DIR names another build folder; OSTREL_TARGETS (space-separated) builds only
# those targets; OSTREL_JOBS caps build and test parallelism (default: the processor count);
# OSTREL_BENCH=OFF leaves the benchmarks out of the sanitizer build (CI runs none of them).
# OSTREL_BUILD_TYPE=tsan builds the threaded tests with ThreadSanitizer in build/tsan (by default
# level_restarter_test, baseUtil_test, memory_test and platform_fmod_test; CI does not run it) and
# runs the built test programs directly (extra arguments go to each program, e.g. --gtest_filter=...).
# Extra arguments go to ctest (for example: ./test.sh -L core).
#
# Each test program is one ctest test named after it (kernel_test), or a few shards of it
# (game_level_test.0, .1, ...), carrying its labels: ctest -R and -L select programs. A failing case
# is named in the output ("[  FAILED  ] Suite.Case"). To run one case, or a few, run the program
# from its test folder with GoogleTest's filter, e.g. after a build:
#   cd tests/kernel && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
#     ../../build/asan/tests/kernel_test --gtest_filter='Suite.Case:Other.*'
# (programs registered ISOLATED keep one ctest test per case, named Suite.Case). After the run
# the number of cases run, the ten slowest tests and the end-to-end shards' summed time are printed
# ("cases:", "slowest:", "e2e:").
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
. scripts/ctestTimeouts.sh
ostrel_install_deps

type=${OSTREL_BUILD_TYPE:-asan}
jobs=${OSTREL_JOBS:-$(nproc)}
case "$type" in
asan)
  build=${OSTREL_BUILD_DIR:-build/asan}
  # -O1 with line tables only: quick to build on small CI machines, still symbolised call stacks.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DOSTREL_SANITIZE=ON "-DOSTREL_BENCH=${OSTREL_BENCH:-ON}" >/dev/null
  ;;
release)
  build=${OSTREL_BUILD_DIR:-build/release-tests}
  # CMake's Release flags, with the line tables the top CMakeLists.txt adds: the same as run.sh's
  # build, so that the modules' compiles come from the cache that build leaves.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_BENCH=OFF >/dev/null
  ;;
tsan)
  build=${OSTREL_BUILD_DIR:-build/tsan}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DOSTREL_SANITIZE=OFF -DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF >/dev/null
  OSTREL_TARGETS=${OSTREL_TARGETS:-level_restarter_test baseUtil_test memory_test platform_fmod_test}
  ;;
*)
  echo "OSTREL_BUILD_TYPE must be asan, release or tsan, not $type" >&2
  exit 2
  ;;
esac
started=$SECONDS
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" ${OSTREL_TARGETS:+--target $OSTREL_TARGETS}
echo "phase: $type build $((SECONDS - started)) s"
started=$SECONDS
trap 'echo "phase: $type tests $((SECONDS - started)) s"' EXIT

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# intercept_tls_get_addr=0: the leak check's bookkeeping of dynamically allocated thread-local blocks
# guesses a block's bounds from the 16 bytes before it when the block starts 16 bytes into a page; for
# the small blocks of the GL driver's libraries those bytes are the allocator's chunk header, and the
# check then scans a wild range and dies in its thread tracer. Without it those blocks are plain heap
# blocks to the check.
if [ "$type" = tsan ]; then
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  bin=$(cd "$build/tests" && pwd)
  for t in $OSTREL_TARGETS; do
    # setarch -R: this ThreadSanitizer cannot map its shadow under the kernel's widest randomisation.
    (cd tests && setarch "$(uname -m)" -R "$bin/$t" "$@")
  done
  exit 0
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
root=$PWD
cd "$build"
# Cases run (a program's GoogleTest summary, 1 for a test that is no GoogleTest program) and the
# slowest tests, from ctest's log of the run (which keeps whole outputs: see the size below). Every
# stage reads all its input: a stage closed early would end the script (pipefail) before the reruns.
report() {
  local log=Testing/Temporary/LastTest.log
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { ran = 0 }
    /^\[==========\] [0-9]+ tests? from .* ran\./ { ran += $2 }
    /^Test time = / { cases += ran ? ran : 1; tests++ }
    END { printf "cases: %d in %d ctest tests\n", cases, tests }' "$log"
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^Test time = / { print $4, name }' "$log" |
    sort -rn | awk 'NR <= 10 { printf "slowest: %8.1f s %s\n", $1, $2 }'
  # The end-to-end programs' shards (the game run whole) are the suite's costliest part.
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
    /^Test time = / && name ~ /^e2e_/ { sum += $4; n++ }
    END { if (n) printf "e2e: %.1f s in %d shards\n", sum, n }' "$log"
}
status=0
# The pass's output is kept for its summary: a test it ended by the timeout froze, and a freeze is
# never retried away below.
ctest --output-on-failure --test-output-size-passed 16000000 -j "$jobs" --timeout 300 "$@" | tee parallel-pass.log ||
  status=$?
[ -f Testing/Temporary/LastTest.log ] && report
if [ "$status" = 0 ]; then
  exit 0
fi
froze=$(ctest_timed_out parallel-pass.log)
# A run whose failures all pass again below still fails when one of them froze.
pass_unless_froze() {
  if [ -n "$froze" ]; then
    echo "FROZE (ended by the timeout in the parallel run; a pass alone does not clear it): $froze"
    exit 8
  fi
  echo "$1"
  exit 0
}
# The failures run again one at a time, their output last (where a short tail of the log shows it).
# A test that fails only beside others is named below; the run still passes when every one of them
# passes alone, unless it froze.
failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
echo "Failed in the parallel run: $failed"
if ctest --rerun-failed --output-on-failure -j 1 --timeout 300; then
  pass_unless_froze "FLAKY (failed in the parallel run, passed alone): $failed"
fi
failed=$(sed 's/^[0-9]*://' Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
echo "Failed alone too: $failed"
# A program runs its cases in one process; each case that fails there runs in a process of its
# own, as every case did before programs shared one. The run passes when all of them pass alone;
# they are named (register the program ISOLATED, or mend the state a case leaves behind).
# shellcheck disable=SC2086
if python3 "$root/scripts/casesAlone.py" $failed; then
  pass_unless_froze "PASS ALONE (failed beside the other cases of their program, passed in their own process): $failed"
fi
exit 8
