#!/usr/bin/env bash
# Builds a release build and starts the game program in the game folder the build fills
# ($build/game: shader dump, generated level, settings). Arguments go to varnok.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ostrel_install_deps

build=${OSTREL_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target varnok sq
cd "$build/game"
exec ../bin/varnok "$@"
