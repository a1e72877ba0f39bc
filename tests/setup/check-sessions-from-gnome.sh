#!/usr/bin/env bash
# The private sessions of the desktop and audio tests, started as a developer
# on Debian's GNOME desktop starts them: from a terminal of a GNOME (Wayland)
# session, with PipeWire as the only sound server.
#
# - The desktop session is a plain X11 session: none of GNOME's session
#   variables reach its programs, and GNOME's own data folder, whose copy of
#   XTerm's entry is hidden, is not among its data folders.
# - The session's own services (the window manager, xfconf, dconf) keep
#   their settings in the session: a developer's own desktop settings stay
#   as they were.
# - The private PipeWire server's microphone is its default source even when
#   its session manager (WirePlumber) comes up seconds after its PulseAudio
#   server answers, as on a cold start. Skipped where PipeWire is not installed.
set -euo pipefail
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$support/checks.sh"

mkdir -p "$work/gnome/applications"
printf '[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\nNoDisplay=true\n' \
  > "$work/gnome/applications/debian-xterm.desktop"
seen=$(env XDG_DATA_DIRS="$work/gnome:/usr/local/share/:/usr/share/" XDG_CURRENT_DESKTOP=GNOME \
  XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 \
  "$support/run-with-x11.sh" env)
for variable in WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION; do
  if grep -q "^$variable=" <<< "$seen"; then
    fail "the desktop session has GNOME's $(grep "^$variable=" <<< "$seen")"
  fi
done
grep -qx 'XDG_SESSION_TYPE=x11' <<< "$seen" || fail "the session type is not x11: $(grep '^XDG_SESSION_TYPE=' <<< "$seen")"
if grep "^XDG_DATA_DIRS=" <<< "$seen" | grep -q "$work/gnome"; then
  fail "GNOME's data folder is among the session's: $(grep '^XDG_DATA_DIRS=' <<< "$seen")"
fi

# Run as the xfwm4 tests run it: xfwm4 and the settings daemon the bus starts
# for it, the compositor switched off through xfconf, and the accessibility
# launcher, which records in dconf that accessibility is on.
if command -v xfwm4 > /dev/null && command -v xfconf-query > /dev/null; then
  mkdir "$work/home"
  HOME="$work/home" QUILLANE_WINDOW_MANAGER=xfwm4 "$support/run-with-x11.sh" \
    xfconf-query -c xfwm4 -p /general/use_compositing -n -t bool -s false > "$work/xfwm4.log" 2>&1 ||
    fail "the xfwm4 session did not take a setting: $(cat "$work/xfwm4.log")"
  written=$(cd "$work/home" && find . -type f | sort)
  [ -z "$written" ] || fail "the desktop session wrote into the caller's home:" $written
  xfwm4=1
fi

if command -v pipewire > /dev/null && command -v wireplumber > /dev/null && command -v pipewire-pulse > /dev/null; then
  mkdir "$work/bin"
  printf '#!/bin/sh\nsleep 3\nexec %s "$@"\n' "$(command -v wireplumber)" > "$work/bin/wireplumber"
  chmod +x "$work/bin/wireplumber"
  if ! source=$(PATH="$work/bin:$PATH" QUILLANE_SOUND_SERVER=pipewire "$support/run-with-pulseaudio.sh" \
    pactl get-default-source 2>&1); then
    fail "the private PipeWire server with a late WirePlumber did not start: $source"
  elif [ "$source" != virtmic ]; then
    fail "the private PipeWire server's default source is \"$source\", not virtmic"
  fi
  pipewire=1
fi

end_checks
if [ -z "${xfwm4:-}" ]; then
  echo "check-sessions-from-gnome: xfwm4 is not installed; its settings were not checked"
fi
if [ -z "${pipewire:-}" ]; then
  echo "check-sessions-from-gnome: PipeWire is not installed; its server was not checked"
fi
echo "the sessions keep to themselves"
