#!/usr/bin/env bash
# Builds a release build and starts the game program in the game folder the build fills
# ($build/game: shader dump, generated level, settings). Arguments go to varnok.
# With --launcher first, the launcher starts instead, beside varnok with its data pack
# "launcher.dat"; the other arguments go to it.
set -euo pipefail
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
cmake --build "$build" -j "$(nproc)" --target $targets
if [ "$program" = launcher ]; then
  exec "$build/bin/launcher" "$@"
fi
cd "$build/game"
exec ../bin/varnok "$@"
