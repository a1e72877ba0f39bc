#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quillane needs.
# Safe to run again: packages that are already present are skipped.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # the formatter of the house style (scripts/format.sh)
  clang-format-16
  # Qt 6 (Charts needs the OpenGL development package listed explicitly)
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
  qt6-qpa-plugins qtkeychain-qt6-dev qcoro-qt6-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # platform libraries
  libsystemd-dev libx11-dev libx11-xcb-dev libxtst-dev libxcb1-dev libatspi2.0-dev libglib2.0-dev
  libenchant-2-dev hunspell-en-us enchant-2
  # language names and dates in the user's language (the dashboard)
  libicu-dev
  # desktop test peers: X server, window manager, input and clipboard tools, accessibility bus
  xvfb xauth openbox x11-utils xdotool xclip xterm dbus dbus-x11 at-spi2-core
  # Xfce's window manager: the overlay's stacking over a full-screen window is also checked under it
  xfwm4
  # web browsers the insertion tests and benchmark type into
  chromium firefox-esr
  # audio test peers
  pulseaudio pulseaudio-utils espeak-ng sox libsox-fmt-all
  # default-source query of the audio capture (libpulse is already a runtime dependency of Qt Multimedia)
  libpulse-dev
  # keyring
  gnome-keyring libsecret-tools
  # fonts for rendering; the icon font the windows' symbols come from
  fonts-dejavu-core fonts-dejavu-extra fonts-material-design-icons-iconfont
  # tray host of the desktop tests, and their screenshots (import)
  trayer imagemagick
  # a compositing manager, for the overlay's translucent form in the desktop tests
  xcompmgr
  # the overlay's input region and the screen saver's state; xrandr and xset for the desktop tests
  libxcb-shape0-dev libxcb-screensaver0-dev x11-xserver-utils
  # test helpers
  python3 procps psmisc
  # SHA-256 of model files (libcrypto uses the CPU's SHA extensions)
  libssl-dev
  # `gio launch`: starts a desktop entry the way a session does (autostart test)
  libglib2.0-bin
  # GTK peer application of the text insertion tests (GTK counts accessibility offsets in code points)
  gir1.2-gtk-3.0 python3-gi
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
