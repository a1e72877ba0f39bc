#!/usr/bin/env bash
# Checks that `make run` and `make test` would remove nothing from Debian 12's
# default GNOME desktop (PipeWire audio, gnome-core, task-gnome-desktop): plans
# scripts/install-deps.sh against that desktop's dpkg status
# (tests/fixtures/gnome-desktop-dpkg-status.xz) and has apt simulate the plan.
# Offline: apt's package lists on this machine are all it reads. Exits 77
# (skipped) when they are missing.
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

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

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

if [ "$failures" -gt 0 ]; then
  echo "0 passed, $failures failed"
  exit 1
fi
echo "1 passed, 0 failed"
