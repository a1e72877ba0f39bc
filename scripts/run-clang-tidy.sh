#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over our sources, or the files given.
# Needs a configured build folder for the compile commands (default build-test).
# It takes about ten seconds a file, so it is run by hand, not by `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sources.sh
if ! command -v clang-tidy > /dev/null; then
  echo "run-clang-tidy: clang-tidy is missing (scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi
build=${BUILD_DIR:-build-test}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "run-clang-tidy: configure $build first (make test does)" >&2
  exit 2
fi
# clang does not know GCC's coroutine switch and treats it as an error.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
sed -e 's/ -fcoroutines//g' -e 's/ -fno-sanitize-recover=undefined//g' "$build/compile_commands.json" > "$db/compile_commands.json"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -d '' files < <(quillane_sources 'src/*.cpp')
fi
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p "$db"
