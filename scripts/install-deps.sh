#!/usr/bin/env bash
# Installs the Debian packages Quillane needs, and never one whose installation
# would remove an installed package: apt's own simulation is asked first.
#
#   scripts/install-deps.sh          what building and running Quillane need (make run)
#   scripts/install-deps.sh --test   that, plus the tools and peers of the tests (make test)
#
# Safe to run again: packages that are already present are skipped. Not root:
# through sudo where this user may use it, else through su (root's password).
#
# QUILLANE_DEPS_STATUS=<a dpkg status file> plans against that file instead of
# this machine's packages, installs nothing and prints the plan ("install: ..."
# and "skip: ..." lines); scripts/check-deps-keep-desktop.sh works that way.
set -euo pipefail

# Building and running. A sound server is not among them: any server that
# speaks the PulseAudio protocol serves (PipeWire's pipewire-pulse, PulseAudio).
RUN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # Qt 6 (Charts needs the OpenGL development package listed explicitly)
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
  qt6-qpa-plugins qtkeychain-qt6-dev qcoro-qt6-dev
  # platform libraries
  libsystemd-dev libx11-dev libx11-xcb-dev libxtst-dev libxcb1-dev libatspi2.0-dev libglib2.0-dev
  # the overlay's input region and the screen saver's state; the compositing
  # manager's changes, lockers under its overlay window and the monitors they cover
  libxcb-shape0-dev libxcb-screensaver0-dev libxcb-xfixes0-dev libxcb-composite0-dev libxcb-randr0-dev
  libenchant-2-dev hunspell-en-us
  # language names and dates in the user's language (the dashboard)
  libicu-dev
  # default-source query of the audio capture (libpulse is already a runtime dependency of Qt Multimedia)
  libpulse-dev
  # SHA-256 of model files (libcrypto uses the CPU's SHA extensions)
  libssl-dev
  # the accessibility bus text insertion talks to, and xdotool, its last resort
  at-spi2-core dbus xdotool
  # `gio launch`: starts a hotbar application's desktop entry the way a session does
  libglib2.0-bin
  # fonts for rendering; the icon font the windows' symbols come from
  fonts-dejavu-core fonts-dejavu-extra fonts-material-design-icons-iconfont
)

# Testing: the tools of `make test` and the programs the tests drive.
TEST_PACKAGES=(
  # the formatter of the house style (scripts/format.sh) and the linter (scripts/run-clang-tidy.sh)
  clang-format-16 clang-tidy
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the spell checker's command line (the unknown-word tests compare with it)
  enchant-2
  # desktop test peers: X server, window manager, input and clipboard tools, accessibility bus
  xvfb xauth openbox x11-utils xclip xterm dbus-x11
  # Xfce's window manager: the overlay's stacking over a full-screen window is also checked under it
  xfwm4
  # web browsers the insertion tests and benchmark type into
  chromium firefox-esr
  # audio test peers. PulseAudio is the private sound server of the audio tests;
  # where it would replace the desktop's own server (PipeWire) it is left out
  # and the tests use the server that runs.
  pulseaudio pulseaudio-utils espeak-ng sox libsox-fmt-all
  # keyring
  gnome-keyring libsecret-tools
  # tray host of the desktop tests, and their screenshots (import)
  trayer imagemagick
  # a compositing manager, for the overlay's translucent form in the desktop tests;
  # Xfce's settings tool switches xfwm4's own, and the stand-in locker maps
  # inside the compositing manager's overlay window
  xcompmgr xfconf libxcomposite-dev
  # xrandr and xset for the desktop tests
  x11-xserver-utils
  # test helpers; stress-ng loads the machine for scripts/run-tests-under-load.sh
  python3 procps psmisc stress-ng
  # GTK peer application of the text insertion tests (GTK counts accessibility offsets in code points)
  gir1.2-gtk-3.0 python3-gi
)

packages=("${RUN_PACKAGES[@]}")
if [ "${1:-}" = "--test" ]; then
  packages+=("${TEST_PACKAGES[@]}")
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--test]" >&2
  exit 2
fi

status_file=${QUILLANE_DEPS_STATUS:-}
apt_options=()
dpkg_options=()
if [ -n "$status_file" ]; then
  admindir=$(mktemp -d)
  trap 'rm -rf "$admindir"' EXIT
  ln -s "$(realpath "$status_file")" "$admindir/status"
  : > "$admindir/available"
  apt_options=(-o "Dir::State::status=$admindir/status")
  dpkg_options=(--admindir="$admindir")
fi

is_test_package() {
  local p
  for p in "${TEST_PACKAGES[@]}"; do
    [ "$p" = "$1" ] && return 0
  done
  return 1
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query "${dpkg_options[@]}" -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

# Runs a command as root: directly, through sudo, or through su.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo > /dev/null && { sudo -n true 2> /dev/null || id -nG | grep -qw sudo; }; then
    sudo "$@"
  else
    echo "install-deps: root's password, to install packages:" >&2
    su root -c "$(printf '%q ' "$@")"
  fi
}

export DEBIAN_FRONTEND=noninteractive
if [ -z "$status_file" ]; then
  as_root apt-get update -qq
fi

# What apt would remove to install the given packages ("-" when it cannot
# install them at all), one name a line; nothing when it removes nothing.
removals() {
  local plan
  if ! plan=$(apt-get -s -q "${apt_options[@]}" install --no-install-recommends "$@" 2>&1); then
    echo "-"
    return
  fi
  sed -n 's/^Remv \([^ ]*\).*/\1/p' <<< "$plan"
}

# Keeps of `missing` what installs without removing anything. Halves a set
# that would remove something until the packages to blame stand alone: a few
# simulations rather than one per package.
chosen=()
settle() {
  local removed
  removed=$(removals "$@")
  if [ -z "$removed" ]; then
    chosen+=("$@")
  elif [ $# -gt 1 ]; then
    local half=$(($# / 2))
    settle "${@:1:half}"
    settle "${@:half+1}"
  elif is_test_package "$1"; then
    echo "skip: $1 (its installation would remove: $(echo $removed))"
  else
    echo "install-deps: $1 is needed to build or run Quillane, but installing it would remove: $(echo $removed)" >&2
    exit 1
  fi
}
settle "${missing[@]}"
if [ ${#chosen[@]} -gt 0 ] && [ ${#chosen[@]} -lt ${#missing[@]} ] && [ -n "$(removals "${chosen[@]}")" ]; then
  echo "install-deps: together, ${chosen[*]} would remove: $(echo $(removals "${chosen[@]}"))" >&2
  exit 1
fi

if [ ${#chosen[@]} -eq 0 ]; then
  echo "install-deps: nothing to install"
  exit 0
fi
if [ -n "$status_file" ]; then
  echo "install: ${chosen[*]}"
  exit 0
fi
echo "install-deps: installing ${chosen[*]}"
as_root apt-get install -y -qq --no-install-recommends "${chosen[@]}"
