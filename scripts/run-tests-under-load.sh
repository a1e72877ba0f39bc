#!/usr/bin/env bash
# Runs the whole test suite several times in a row, without re-runs, while
# stress-ng keeps the machine's load at three times its cores: the tests must
# pass the first time on a loaded machine.
#   scripts/run-tests-under-load.sh [runs] [ctest arguments...]   (default 3 runs)
# Needs a configured and built build-test (make test does both).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs=${1:-3}
shift || true
if ! command -v stress-ng > /dev/null; then
  echo "run-tests-under-load: stress-ng is missing (scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi
stress-ng --cpu $((3 * $(nproc))) --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
# Every run is made even after one fails, so that a fault is told from a
# chance: the last lines say which runs failed.
failed=()
for ((run = 1; run <= runs; run++)); do
  echo "== run $run of $runs"
  (cd build-test && ctest --output-on-failure -j "$(nproc)" "$@") || failed+=("$run")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: run ${failed[*]} of $runs"
  exit 1
fi
echo "== all $runs runs passed"
