#!/usr/bin/env bash
# test.sh's reading of a parallel pass's output: the tests its summary ended by the timeout, never a
# line a test printed itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/ctestTimeouts.sh"
status=0
check() {
  local got
  got=$(ctest_timed_out "$here/$1")
  if [ "$got" != "$2" ]; then
    echo "$1: timed out [$got], expected [$2]"
    status=1
  fi
}
check parallel_pass_froze.log "game.Freezes Suite/Param.Case/1 "
check parallel_pass_failed.log ""
exit $status
