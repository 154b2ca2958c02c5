#!/usr/bin/env bash
# scripts/fuzz.sh [target|all] [seconds]
# Builds the libFuzzer targets of fuzz/ with Debian's clang (build/fuzz) and fuzzes one target,
# or every target in turn, for the given time (default 60 s each) with 2 workers. Each corpus
# grows in fuzz/corpus/<target>/ (inputs named by their hash stay out of git); findings go to
# build/fuzz/artifacts/<target>/, logs to build/fuzz/logs/. Exit status 1 when a target found
# something. Environment: OSTREL_FUZZ_WORKERS (default 2; 1 runs one process without fork
# mode), OSTREL_FUZZ_SKIP_BUILD=1 (use the programs already built).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# libFuzzer and the sanitizer runtimes come with clang's runtime package.
OSTREL_PACKAGES+=(clang libclang-rt-dev)
ostrel_install_deps

target=${1:-all}
seconds=${2:-60}
workers=${OSTREL_FUZZ_WORKERS:-2}
build=build/fuzz

all_targets=$(sed -n 's/^ostrel_fuzz(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
if [ "$target" = all ]; then
  targets=$all_targets
elif grep -qx "$target" <<<"$all_targets"; then
  targets=$target
else
  echo "unknown target '$target'; targets: all" $all_targets >&2
  exit 2
fi

if [ "${OSTREL_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" \
    -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target $(sed 's/^/fuzz_/' <<<"$targets")
fi

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LP_NUM_THREADS=1
# intercept_tls_get_addr=0: see test.sh (the leak check misreads the GL libraries' thread-local blocks).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/logs"
export OSTREL_FUZZ_TMP=$PWD/$build/tmp
failed=()
for t in $targets; do
  mkdir -p "fuzz/corpus/$t" "$build/artifacts/$t"
  args=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$PWD/$build/artifacts/$t/")
  [ "$workers" -gt 1 ] && args+=(-fork="$workers")
  rm -rf "$OSTREL_FUZZ_TMP" && mkdir -p "$OSTREL_FUZZ_TMP"
  log=$build/logs/$t.log
  echo "fuzz_$t: ${seconds}s, $workers worker(s)"
  if "$build/fuzz/fuzz_$t" "${args[@]}" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -aE '^#[0-9]+' "$log" | tail -n 1 || true
  else
    failed+=("$t")
    echo "fuzz_$t found something, see $log and $build/artifacts/$t/"
    grep -aE 'ERROR|SUMMARY' "$log" | head -n 5 || true
  fi
done
rm -rf "$OSTREL_FUZZ_TMP"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings: ${failed[*]}"
  exit 1
fi
echo "no findings"
