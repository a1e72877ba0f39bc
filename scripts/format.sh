#!/usr/bin/env bash
# Formats every C++ source of the project with its .clang-format: the files git
# tracks in a checkout, those under src, tests and bench in a source archive.
#   scripts/format.sh          rewrites the files in place
#   scripts/format.sh --check  changes nothing; lists unformatted files and fails
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/sources.sh

formatter=clang-format-16
if ! command -v "$formatter" >/dev/null; then
  echo "format: $formatter is missing (scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi

mapfile -d '' files < <(quillane_sources '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "format: found no C++ sources under $(pwd); nothing was checked" >&2
  exit 1
fi

if [ "${1:-}" = "--check" ]; then
  # One line a file that fails: "unformatted <file>" when the formatter found
  # changes to make, else "error <file>: <what the formatter said>", so a file
  # it could not read is never reported as merely unformatted.
  mapfile -t failures < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} sh -c '
    if ! out=$("$0" --dry-run --Werror "$1" 2>&1 >/dev/null); then
      case $out in
        *-Wclang-format-violations*) echo "unformatted $1" ;;
        *) echo "error $1: $(printf "%s" "$out" | head -n 1)" ;;
      esac
    fi' "$formatter" {} | sort)
  unformatted=()
  errors=()
  for line in "${failures[@]}"; do
    case $line in
      unformatted\ *) unformatted+=("${line#unformatted }") ;;
      *) errors+=("${line#error }") ;;
    esac
  done
  if [ ${#errors[@]} -gt 0 ]; then
    echo "format: $formatter could not check these files:" >&2
    printf '  %s\n' "${errors[@]}" >&2
  fi
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "format: these files are not formatted; run 'make format':" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
  fi
  [ ${#failures[@]} -eq 0 ] || exit 1
  echo "format: ${#files[@]} files formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$formatter" -i
fi
