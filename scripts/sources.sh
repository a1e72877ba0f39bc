# Sourced by the scripts that go over our C++ sources; never run.
#
# quillane_sources <glob>... prints the files matching the globs (as git
# pathspecs: '*.cpp', 'src/*.cpp'), NUL-separated, relative to the repository
# root (the current directory). In a git checkout they are the files git
# tracks; in a source archive, or where git is not installed, every such file
# under src, tests and bench (the build folders hold none of ours).
quillane_sources() {
  if command -v git > /dev/null && git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -z -- "$@"
    return
  fi
  local glob root
  local -a expressions=()
  for glob in "$@"; do
    [ ${#expressions[@]} -gt 0 ] && expressions+=(-o)
    case $glob in
      */*) expressions+=(-path "$glob") ;;
      *) expressions+=(-name "$glob") ;;
    esac
  done
  local -a roots=()
  for root in src tests bench; do
    [ -d "$root" ] && roots+=("$root")
  done
  [ ${#roots[@]} -gt 0 ] || return 0
  find "${roots[@]}" -type f \( "${expressions[@]}" \) -print0 | sort -z
}
