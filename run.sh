#!/usr/bin/env bash
# Builds a release build and starts the game program in the game folder the build fills
# ($build/game: shader dump, generated level, settings). Arguments go to varnok.
# With --launcher first, the launcher starts instead, beside varnok with its data pack
# "launcher.dat"; the other arguments go to it. OSTREL_JOBS caps the build's parallelism (default:
# the processor count), as for test.sh.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")"
. scripts/deps.sh
ostrel_install_deps

program=varnok
targets="varnok sq"
if [ "${1:-}" = --launcher ]; then
  program=launcher
  targets="varnok launcher" # the launcher's Play starts varnok
  shift
fi
build=${OSTREL_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "${OSTREL_JOBS:-$(nproc)}" --target $targets
if [ "$program" = launcher ]; then
  exec "$build/bin/launcher" "$@"
fi
# The files of the replay switches are named from the caller's folder, not the game folder.
args=()
shopt -s nocasematch
for a in "$@"; do
  if [[ $a =~ ^([-/](input|report):)([^/].*)$ ]]; then
    a="${BASH_REMATCH[1]}$caller_dir/${BASH_REMATCH[3]}"
  elif [[ $a =~ ^([-/]shot:[0-9]+:)([^/].*)$ ]]; then
    a="${BASH_REMATCH[1]}$caller_dir/${BASH_REMATCH[2]}"
  fi
  args+=("$a")
done
shopt -u nocasematch
cd "$build/game"
exec ../bin/varnok "${args[@]}"
