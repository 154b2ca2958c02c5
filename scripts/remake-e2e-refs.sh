#!/bin/bash
# Remakes the end-to-end test's reference shots (tests/e2e/ref/*.png) from what this tree draws:
# builds varnok, the game folder and the test, runs the shot-taking cases with OSTREL_REMAKE_E2E_REFS
# set, then runs it again to check the new references. BUILD defaults to build/asan.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/asan}
ninja -C "$BUILD" -j"${JOBS:-2}" varnok game_data e2e_demo_play_test
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
OSTREL_REMAKE_E2E_REFS=1 "$BUILD"/tests/e2e_demo_play_test --gtest_filter='DemoPlay.FromTheMenu*:DemoPlay.Pad*'
"$BUILD"/tests/e2e_demo_play_test --gtest_filter='DemoPlay.FromTheMenu*:DemoPlay.Pad*'
git status --short tests/e2e/ref 2>/dev/null || true
