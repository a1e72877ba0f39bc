# Sourced by the scripts that go over our C++ sources; never run.
#
# quillane_sources <glob>... prints the files matching the globs (as git
# pathspecs: '*.cpp', 'src/*.cpp'), NUL-separated, relative to the repository
# root (the current directory). In a checkout of the project they are the
# files git tracks; in a source archive, or where git is not installed, every
# such file under src, tests and bench (the build folders hold none of ours).
# An archive may be unpacked inside some other repository (a home folder kept
# in git): that one's files are not ours, so git counts only where its top
# level is this folder.
quillane_sources() {
  local top
  if command -v git > /dev/null && top=$(git rev-parse --show-toplevel 2> /dev/null) &&
    [ "$top" = "$(pwd -P)" ]; then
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
