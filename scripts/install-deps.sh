#!/usr/bin/env bash
# Installs the Debian packages Quillane needs, and never one whose installation
# would remove an installed package: apt's own simulation is asked first, and
# the installation itself is told to remove nothing.
#
#   scripts/install-deps.sh          what building and running Quillane need (make run)
#   scripts/install-deps.sh --test   that, plus the tools and peers of the tests (make test)
#
# Safe to run again: packages that are already present are skipped, and when
# nothing is left to install (a test package that would remove something is
# left out every time) it neither updates apt's lists nor asks for root. Not
# root: the script runs itself again as root, through sudo where this user may
# use it, else through su (root's password, asked once).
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
  # WordNet's dictionary: the refiner's word classes are built from it
  wordnet-base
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
  # the formatter of the house style (scripts/format.sh) and the linter (scripts/run-clang-tidy.sh);
  # git lists their files in a checkout, and xz unpacks the desktop's package status of
  # scripts/check-deps-keep-desktop.sh
  clang-format-16 clang-tidy git xz-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # the spell checker's command line (the unknown-word tests compare with it)
  enchant-2
  # desktop test peers: X server, window manager, input and clipboard tools, accessibility bus
  xvfb xauth openbox x11-utils xclip xterm dbus-x11
  # a GTK (VTE) and a Qt terminal: each asks for a paste from a window of its own
  xfce4-terminal qterminal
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
  # GTK peer application of the text insertion tests (GTK counts accessibility offsets in code points);
  # its rich-text form is a GtkSourceView, a text editor's document with its own undo
  gir1.2-gtk-3.0 python3-gi gir1.2-gtksource-4
)

if [ "${1:-}" = "--test" ]; then
  with_tests=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--test]" >&2
  exit 2
else
  with_tests=""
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

# The packages of the given lists that are not installed.
missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query "${dpkg_options[@]}" -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}
mapfile -t run_missing < <(missing_of "${RUN_PACKAGES[@]}")
test_missing=()
if [ -n "$with_tests" ]; then
  mapfile -t test_missing < <(missing_of "${TEST_PACKAGES[@]}")
fi
if [ $((${#run_missing[@]} + ${#test_missing[@]})) -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

is_test_package() {
  local p
  for p in "${TEST_PACKAGES[@]}"; do
    [ "$p" = "$1" ] && return 0
  done
  return 1
}

# apt's simulated installation of the given packages; fails where apt cannot
# plan it, with apt's own message in the output.
simulate() {
  apt-get -s -q "${apt_options[@]}" install --no-install-recommends "$@" 2>&1
}
removed_in() { sed -n 's/^Remv \([^ ]*\).*/\1/p' <<< "$1" | tr '\n' ' ' | sed 's/ $//'; }
apt_errors_in() { grep -E '^(E|W): |^ [^ ].*: (Pre)?Depends|^ [^ ].*: (Conflicts|Breaks)' <<< "$1" | tr '\n' ' ' | sed 's/ $//'; }

# Chooses what to install into `chosen`. The packages building and running
# need come first, then the test packages; a set joins `chosen` only when
# apt's simulation of `chosen` together with it removes nothing, so what is
# finally installed is always a set apt has simulated as a whole. A set that
# fails is halved until the package to blame stands alone: a few simulations
# rather than one per package. A test package to blame is left out; a package
# building or running needs stops the script.
chosen=()
admit() {
  local outcome
  if outcome=$(simulate "${chosen[@]}" "$@") && [ -z "$(removed_in "$outcome")" ]; then
    chosen+=("$@")
    return
  fi
  [ -n "$(removed_in "$outcome")" ] || apt_plans_at_all
  if [ $# -gt 1 ]; then
    local half=$(($# / 2))
    admit "${@:1:half}"
    admit "${@:half+1}"
    return
  fi
  local why
  if [ -n "$(removed_in "$outcome")" ]; then
    why="its installation would remove: $(removed_in "$outcome")"
  else
    why="apt cannot install it: $(apt_errors_in "$outcome")"
  fi
  if is_test_package "$1"; then
    echo "skip: $1 ($why)"
  else
    echo "install-deps: $1 is needed to build or run Quillane, but $why" >&2
    echo "$outcome" >&2
    exit 1
  fi
}

# With broken dependencies on this system apt plans no installation at all:
# say so in apt's words rather than take every package for one to leave out.
# Asked once, when apt first cannot plan a set.
apt_checked=""
apt_plans_at_all() {
  [ -z "$apt_checked" ] || return 0
  local state
  if ! state=$(simulate); then
    echo "install-deps: apt cannot plan any installation on this system:" >&2
    echo "$state" >&2
    exit 1
  fi
  apt_checked=1
}

plan() {
  [ ${#run_missing[@]} -eq 0 ] || admit "${run_missing[@]}"
  [ ${#test_missing[@]} -eq 0 ] || admit "${test_missing[@]}"
}

if [ -n "$status_file" ]; then
  plan
  if [ ${#chosen[@]} -eq 0 ]; then
    echo "install-deps: nothing to install"
  else
    echo "install: ${chosen[*]}"
  fi
  exit 0
fi

# With the package lists as they are: when nothing is to be installed (all
# that is missing would remove something), stop here, without root.
if skipped=$(plan 2> /dev/null && [ ${#chosen[@]} -eq 0 ]); then
  [ -z "$skipped" ] || echo "$skipped"
  echo "install-deps: nothing to install"
  exit 0
fi

# Everything else runs as root, in one go: a single password through su.
if [ "$(id -u)" -ne 0 ]; then
  self=$(realpath "${BASH_SOURCE[0]}")
  command=(env DEBIAN_FRONTEND=noninteractive bash "$self" "$@")
  if command -v sudo > /dev/null && { sudo -n true 2> /dev/null || id -nG | grep -qw sudo; }; then
    exec sudo "${command[@]}"
  fi
  echo "install-deps: root's password, to install packages:" >&2
  exec su root -c "$(printf '%q ' "${command[@]}")"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
plan
if [ ${#chosen[@]} -eq 0 ]; then
  echo "install-deps: nothing to install"
  exit 0
fi
echo "install-deps: installing ${chosen[*]}"
# --no-remove: should the real installation differ from its simulation, apt
# stops rather than remove a package.
apt-get install -y -qq --no-install-recommends --no-remove "${chosen[@]}"
