#!/usr/bin/env bash
# Checks that `make run` and `make test` would remove nothing from Debian 12's
# default GNOME desktop (PipeWire audio, gnome-core, task-gnome-desktop): plans
# scripts/install-deps.sh against that desktop's dpkg status
# (tests/fixtures/gnome-desktop-dpkg-status.xz) and has apt simulate the plan.
# Two planned systems besides: one where two test packages install alone but
# together would remove a package, and one whose broken dependencies leave apt
# unable to plan anything. Offline: apt's package lists on this machine, and a
# small package list of its own, are all it reads. Exits 77 (skipped) when the
# machine's lists are missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if ! apt-cache show task-gnome-desktop > /dev/null 2>&1; then
  echo "check-deps-keep-desktop: no apt package lists here (apt-get update); skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status="$work/status"
xz -dc tests/fixtures/gnome-desktop-dpkg-status.xz > "$status"

# Lists older than the recorded desktop (a system made by debootstrap reads
# only "bookworm main", without its point and security updates) cannot plan
# for it: the desktop's libc6 is newer than any libc6-dev they offer.
mapfile -t recorded < <(awk -v RS= '/\nStatus: install ok installed\n/ {
  match($0, /^Package: [^\n]*/); p = substr($0, RSTART + 9, RLENGTH - 9)
  match($0, /\nVersion: [^\n]*/); print p " " substr($0, RSTART + 10, RLENGTH - 10) }' "$status")
declare -A newest
while IFS='|' read -r package version _; do
  package=${package// /} version=${version// /}
  [ -n "$package" ] && [ -n "$version" ] || continue
  if [ -z "${newest[$package]:-}" ] || dpkg --compare-versions "$version" gt "${newest[$package]}"; then
    newest[$package]=$version
  fi
done < <(apt-cache madison "${recorded[@]%% *}" 2> /dev/null)
behind=()
for entry in "${recorded[@]}"; do
  package=${entry%% *} version=${entry#* }
  if [ -n "${newest[$package]:-}" ] && dpkg --compare-versions "$version" gt "${newest[$package]}"; then
    behind+=("$package $version (lists: ${newest[$package]})")
  fi
done
if [ ${#behind[@]} -gt 0 ]; then
  echo "check-deps-keep-desktop: this machine's package lists are older than the recorded desktop" \
    "(${behind[0]}, and $((${#behind[@]} - 1)) more); add bookworm-updates and bookworm-security" \
    "to apt's sources and run apt-get update; skipped"
  exit 77
fi

source tests/support/checks.sh

simulate() {
  apt-get -s -q -o "Dir::State::status=$status" install --no-install-recommends "$@" 2>&1
}

desktop=(task-gnome-desktop gnome-core pipewire-audio pipewire-pulse)
for p in "${desktop[@]}"; do
  grep -qx "Package: $p" "$status" || fail "the desktop's status lacks $p"
done
# The desktop is one an unconditional install of the old package list broke.
if ! simulate pulseaudio | grep -q '^Remv task-gnome-desktop '; then
  fail "installing pulseaudio no longer removes task-gnome-desktop: the desktop's status is not the one it should be"
fi

for mode in run test; do
  args=()
  [ "$mode" = test ] && args=(--test)
  if ! plan=$(QUILLANE_DEPS_STATUS="$status" bash scripts/install-deps.sh "${args[@]}"); then
    fail "make $mode: install-deps.sh refused: $plan"
    continue
  fi
  echo "make $mode:"
  sed 's/^/  /' <<< "$plan"
  read -r -a chosen <<< "$(sed -n 's/^install: //p' <<< "$plan")"
  if [ ${#chosen[@]} -eq 0 ]; then
    continue
  fi
  if ! simulation=$(simulate "${chosen[@]}"); then
    fail "make $mode: apt cannot install the plan: $simulation"
    continue
  fi
  removed=$(sed -n 's/^Remv \([^ ]*\).*/\1/p' <<< "$simulation")
  [ -z "$removed" ] || fail "make $mode removes: $(echo $removed)"
  if [ "$mode" = run ] && grep -qwE 'pulseaudio|chromium|firefox-esr|xvfb' <<< "${chosen[*]}"; then
    fail "make run installs a test peer: ${chosen[*]}"
  fi
done

# A desktop whose status lost a library its installed packages depend on (as
# `dpkg --remove --force-depends` leaves it): apt plans nothing there, and the
# script stops with apt's own message instead of leaving every package out.
broken="$work/broken-status"
awk -v RS= -v ORS='\n\n' '!/^Package: libgtk-3-0\n/' "$status" > "$broken"
set +e
plan=$(QUILLANE_DEPS_STATUS="$broken" bash scripts/install-deps.sh --test 2>&1)
code=$?
set -e
[ "$code" -ne 0 ] || fail "broken dependencies: install-deps.sh succeeded: $plan"
grep -q '^E: ' <<< "$plan" || fail "broken dependencies: apt's message is not shown: $plan"
grep -qE '^(skip|install):|nothing to install' <<< "$plan" && fail "broken dependencies: a plan was made: $plan"

# Two test packages that each install alone, but together make apt take the
# other alternative of xclip's dependency, which removes an installed package:
# a small package list of our own (apt reads it through APT_CONFIG), and a
# status with everything else of the script's lists installed.
universe="$work/universe"
mkdir -p "$universe/repo" "$universe/lists/partial" "$universe/cache/archives/partial" "$universe/parts"
available() {
  printf 'Package: %s\nVersion: 1\nArchitecture: all\nFilename: ./none.deb\nSize: 1\nDescription: %s\n' "$1" "$1"
  [ -z "${2:-}" ] || printf '%s\n' "$2"
  echo
}
{
  available xclip 'Depends: xclip-helper-a | xclip-helper-b'
  available xterm 'Conflicts: xclip-helper-a'
  available xclip-helper-a
  available xclip-helper-b 'Conflicts: desk'
} > "$universe/repo/Packages"
echo "deb [trusted=yes] file:$universe/repo ./" > "$universe/sources.list"
cat > "$universe/apt.conf" << CONF
Dir::Etc::SourceList "$universe/sources.list";
Dir::Etc::SourceParts "$universe/parts";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$universe/parts";
Dir::State::Lists "$universe/lists";
Dir::Cache "$universe/cache";
Dir::State::status "$universe/status";
CONF
# shellcheck disable=SC1090
source <(sed -n '/^RUN_PACKAGES=(/,/^)/p; /^TEST_PACKAGES=(/,/^)/p' scripts/install-deps.sh)
for p in desk "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"; do
  { [ "$p" = xclip ] || [ "$p" = xterm ]; } && continue
  printf 'Package: %s\nStatus: install ok installed\nVersion: 1\nArchitecture: all\nDescription: %s\n\n' "$p" "$p"
done > "$universe/status"
export APT_CONFIG="$universe/apt.conf"
if ! update=$(apt-get update -q 2>&1); then
  fail "the small package list: apt-get update failed: $update"
elif ! plan=$(QUILLANE_DEPS_STATUS="$universe/status" bash scripts/install-deps.sh --test 2>&1); then
  fail "two halves: install-deps.sh refused: $plan"
else
  echo "two test packages that remove a package only together:"
  sed 's/^/  /' <<< "$plan"
  read -r -a chosen <<< "$(sed -n 's/^install: //p' <<< "$plan")"
  [ ${#chosen[@]} -gt 0 ] || fail "two halves: neither was installed, though each installs alone: $plan"
  removed=$(apt-get -s -q install --no-install-recommends "${chosen[@]}" 2>&1 | sed -n 's/^Remv \([^ ]*\).*/\1/p')
  [ -z "$removed" ] || fail "two halves: the plan ${chosen[*]} removes: $(echo $removed)"
fi
unset APT_CONFIG

end_checks
echo "3 passed, 0 failed"
