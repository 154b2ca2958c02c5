#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test suite.
# Extra arguments go to ctest (for example: ./test.sh -L core).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ostrel_install_deps

build=${OSTREL_BUILD_DIR:-build/asan}
jobs=$(nproc)
# -O1 with line tables only: quick to build on small CI machines, still symbolised call stacks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DOSTREL_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
