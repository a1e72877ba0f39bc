# Shared by the shell checks of the set-up and the test sessions; sourced,
# never run. A check calls `fail` for each thing it finds wrong and goes on,
# so one run names every fault; `end_checks` then exits 1 if any was found.

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
end_checks() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
  fi
}
