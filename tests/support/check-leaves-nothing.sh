#!/usr/bin/env bash
# Runs one test of the suite (ctest runs every test through this script) with
# a stand-in for the developer's home, runtime folder and temporary folder:
# HOME, XDG_RUNTIME_DIR and TMPDIR name fresh, empty folders, and the XDG base
# folders are their defaults inside that home. A developer runs the tests
# beside their own Quillane and desktop: whatever a test does, it never
# reaches their files, their Quillane's folder or its single-instance lock.
#
# A test keeps what it and the programs it starts make in folders of its own,
# and removes them when it ends, also when it fails. Anything left in the
# stand-ins is what a test would have left in the developer's folders: it is
# named, and fails the test. The stand-ins are removed then, and also when the
# test is stopped or killed (a time-out).
#
#   check-leaves-nothing.sh <program> [args...]
set -uo pipefail

stand_in=$(mktemp -d "${TMPDIR:-/tmp}/quillane-stand-in.XXXXXX") || exit 1
cleanup() { rm -rf "$stand_in"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# ctest ends a test that runs out of time by killing its whole process tree,
# this script included. A watcher outside that tree (its parent gone, its own
# session) removes the folder once the script is gone.
(setsid bash -c 'while kill -0 "$1" 2> /dev/null; do sleep 2; done; rm -rf "$2"' watcher $$ "$stand_in" \
  < /dev/null > /dev/null 2>&1 &)

mkdir -m 700 "$stand_in/home" "$stand_in/runtime" "$stand_in/tmp"
export HOME="$stand_in/home" XDG_RUNTIME_DIR="$stand_in/runtime" TMPDIR="$stand_in/tmp"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

"$@"
status=$?

left=$(cd "$stand_in" && find home runtime tmp -mindepth 1 \( -type d -empty -o ! -type d \) -printf '%p\n' | sort)
if [ -n "$left" ]; then
  echo "check-leaves-nothing: the test left these in the developer's folders (home, runtime, tmp):"
  head -n 40 <<< "$left" | sed 's/^/  /'
  count=$(wc -l <<< "$left")
  [ "$count" -le 40 ] || echo "  and $((count - 40)) more"
  [ "$status" -ne 0 ] && [ "$status" -ne 77 ] || status=1
fi
exit $status
