# Sourced by test.sh: which tests a ctest pass ended by its timeout.

# ctest_timed_out LOG: the names, space-separated, that ctest's summary in LOG (the pass's standard
# output) marks "(Timeout)". Only the summary after the last "The following tests FAILED:" line
# counts: a test's own output, printed above it, may hold anything.
ctest_timed_out() {
  awk '
    /^The following tests FAILED:$/ { names = ""; summary = 1; next }
    summary && /^\t/ {
      if (sub(/^\t *[0-9]+ - /, "") && sub(/ \(Timeout\)$/, ""))
        names = names $0 " "
      next
    }
    { summary = 0 }
    END { printf "%s", names }' "$1"
}
