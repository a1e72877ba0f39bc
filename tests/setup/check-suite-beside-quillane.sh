#!/usr/bin/env bash
# The tests run as a developer runs them, beside their own running Quillane:
# the programs that use Quillane's private folder, its single-instance lock
# and the quillane executable itself, through ctest, with the developer's home
# and runtime folder. Quillane is still running afterwards and still holds its
# lock, and its folder holds what it held.
#
#   check-suite-beside-quillane.sh <build folder> <quillane> <test names (ctest -R)>
set -euo pipefail
build=$1
quillane=$2
tests=$3
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)
source "$support/checks.sh"

work=$(mktemp -d)
session=""
holder=""
cleanup() {
  # Quillane's end ends its desktop session too.
  [ -z "$holder" ] || kill "$holder" 2> /dev/null || true
  [ -z "$session" ] || wait "$session" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

developer=(HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime")
mkdir "$work/home"
mkdir -m 700 "$work/runtime"
lock="$work/runtime/quillane/quillane-menubar.lock"

# Quillane on a desktop of its own; the tests run from a plain shell.
"$support/run-with-x11.sh" env "${developer[@]}" QUILLANE_SYNC_TRANSPORT=noop \
  PULSE_SERVER=unix:/nonexistent/quillane-test-pulse "$quillane" > "$work/quillane.log" 2>&1 &
session=$!
# Read from the system's table of locks: taking the lock to see whether it is
# held could, at the wrong moment, keep Quillane from taking it.
lock_holder() { lslocks --noheadings --raw -o PID,PATH | awk -v path="$lock" '$2 == path { print $1 }'; }
for _ in $(seq 600); do
  holder=$(lock_holder)
  [ -z "$holder" ] || break
  kill -0 "$session" 2> /dev/null || break
  sleep 0.05
done
if [ -z "$holder" ]; then
  echo "Quillane did not start and take its lock:"
  cat "$work/quillane.log"
  exit 1
fi
folder() { (cd "$work/runtime/quillane" && find . -printf '%p %i\n' | sort); }
before=$(folder)

# The suite's own records (the last run's log, its timings) go to this run's
# copy of the build's test lists, not into the build folder, whose ctest run
# this check is part of. The system's temporary folder is the developer's:
# each test's stand-ins, made there, are removed by the test itself.
mkdir "$work/suite"
(cd "$build" && find . -name CTestTestfile.cmake -exec cp --parents {} "$work/suite/" \;)
if ! env -u TMPDIR "${developer[@]}" ctest --test-dir "$work/suite" -R "$tests" -j 2 --output-on-failure \
  > "$work/ctest.log" 2>&1; then
  fail "the tests did not pass beside a running Quillane:"
  cat "$work/ctest.log"
fi
ran=$(grep -c 'Test *#' "$work/ctest.log" || true)
[ "$ran" -gt 0 ] || fail "no test matched \"$tests\""

if ! kill -0 "$holder" 2> /dev/null; then
  fail "Quillane is no longer running:"
  cat "$work/quillane.log"
elif [ "$(lock_holder)" != "$holder" ]; then
  fail "Quillane no longer holds its lock $lock"
fi
after=$(folder)
[ "$before" = "$after" ] || fail "Quillane's folder changed:" "$(diff <(echo "$before") <(echo "$after"))"
end_checks
echo "Quillane kept running with its lock beside $ran test programs"
