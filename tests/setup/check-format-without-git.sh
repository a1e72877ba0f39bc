#!/usr/bin/env bash
# scripts/format.sh --check in a source archive (a copy of the tree without
# .git): it finds the sources itself, names exactly the file that is not
# formatted, and where there are no sources says so rather than failing with
# an empty list. An archive unpacked inside another git repository is still
# an archive; a checkout of its own goes by what git tracks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if ! command -v clang-format-16 > /dev/null; then
  echo "check-format-without-git: clang-format-16 is missing; skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tests/support/checks.sh"

# A small archive: the scripts, the style, and three sources of which one is
# not formatted, one deep in a folder. A build folder's copy is no source.
tree="$work/quillane-0.1.0"
mkdir -p "$tree/src/core/deep" "$tree/tests" "$tree/build/src"
cp -r "$root/scripts" "$root/.clang-format" "$tree/"
printf 'int answer()\n{\n    return 42;\n}\n' > "$tree/src/core/deep/Answer.cpp"
printf '#pragma once\n\nint answer();\n' > "$tree/tests/Answer.h"
printf 'int  answer( ) {return 42;}\n' > "$tree/src/Untidy.cpp"
cp "$tree/src/Untidy.cpp" "$tree/build/src/Generated.cpp"

set +e
output=$(bash "$tree/scripts/format.sh" --check 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || fail "an unformatted file: exit $status, not 1"
expected=$'format: these files are not formatted; run \'make format\':\n  src/Untidy.cpp'
[ "$output" = "$expected" ] || fail "an unformatted file: the check said \"$output\""

bash "$tree/scripts/format.sh" > /dev/null 2>&1 || fail "make format failed in the archive"
output=$(bash "$tree/scripts/format.sh" --check 2>&1) || fail "still unformatted after make format: $output"
[ "$output" = "format: 3 files formatted" ] || fail "after make format the check said \"$output\""
[ "$(cat "$tree/build/src/Generated.cpp")" = "int  answer( ) {return 42;}" ] || fail "make format rewrote a build folder's file"

# The same archive unpacked in a home folder kept in git, which tracks none
# of it: that repository's file list is not the project's.
home="$work/home"
mkdir -p "$home"
git -C "$home" init -q
printf 'dotfile\n' > "$home/.profile"
git -C "$home" add .profile
cp -r "$tree" "$home/"
printf 'int  answer( ) {return 42;}\n' > "$home/quillane-0.1.0/src/Untidy.cpp"
set +e
output=$(bash "$home/quillane-0.1.0/scripts/format.sh" --check 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || fail "an archive inside a repository: exit $status, not 1: $output"
[ "$output" = "$expected" ] || fail "an archive inside a repository: the check said \"$output\""

# Made a checkout of its own, the tree is what git tracks: an untracked file
# is not the project's.
checkout="$work/checkout"
cp -r "$tree" "$checkout"
git -C "$checkout" init -q
git -C "$checkout" add scripts .clang-format src/core tests
output=$(bash "$checkout/scripts/format.sh" --check 2>&1) || fail "a checkout: an untracked file was checked: $output"
[ "$output" = "format: 2 files formatted" ] || fail "a checkout: the check said \"$output\""

# Nothing to check is no verdict on formatting.
empty="$work/empty"
mkdir -p "$empty"
cp -r "$root/scripts" "$root/.clang-format" "$empty/"
set +e
output=$(bash "$empty/scripts/format.sh" --check 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || fail "no sources: the check passed"
grep -q 'not formatted' <<< "$output" && fail "no sources: the check said files are not formatted: $output"
grep -q 'found no C++ sources' <<< "$output" || fail "no sources: the check did not say why: $output"

end_checks
echo "passed"
