#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own D-Bus session bus,
# an Xvfb display (a free number chosen by Xvfb), a window manager (openbox,
# or the one QUILLANE_WINDOW_MANAGER names: openbox or xfwm4, Xfce's, run
# without its compositor unless QUILLANE_COMPOSITOR=on) and the accessibility
# bus with accessibility enabled. Everything it starts is stopped again when
# the command ends. Safe to run several at once.
#
#   [QUILLANE_WINDOW_MANAGER=xfwm4 [QUILLANE_COMPOSITOR=on]] [QUILLANE_SCREEN_SIZE=1366x768] run-with-x11.sh <program> [args...]
#
# The screen is 1280x800 unless QUILLANE_SCREEN_SIZE names another size.
#
# Environment for the program: DISPLAY, QT_QPA_PLATFORM=xcb,
# QUILLANE_X11_SESSION=1, XDG_SESSION_TYPE=x11, XDG_DATA_DIRS as the XDG
# default, no WAYLAND_DISPLAY or XDG_CURRENT_DESKTOP, and
# DBUS_SESSION_BUS_ADDRESS of the private bus.
set -euo pipefail

if [ -z "${QUILLANE_X11_INNER:-}" ]; then
  # A plain X11 session, whatever desktop the tests were started from: from a
  # GNOME terminal they would otherwise inherit its Wayland socket and session
  # type, its desktop's name (settings panes open as on GNOME) and GNOME's own
  # data folder, whose entries hide XTerm from every application list.
  unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION
  export XDG_SESSION_TYPE=x11
  export XDG_DATA_DIRS=/usr/local/share:/usr/share

  source "$(dirname "${BASH_SOURCE[0]}")/private-bus.sh"
  bus_folder=$(mktemp -d)
  rerun_on_private_bus QUILLANE_X11_INNER "$bus_folder" "$0" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/session-common.sh"
work=$QUILLANE_X11_INNER
# A session the command starts in turn is a session of its own.
unset QUILLANE_X11_INNER
private_bus=1

# Xvfb writes the display number it picked to the given descriptor.
# It tries the displays in turn until one is free: on a loaded machine with
# other sessions running that took more than the five seconds once allowed.
# Waited for as long as it lives (two minutes at most).
# -noreset: by default an X server starts afresh (extensions, keymap compiled
# again by xkbcomp, GL set up again) each time its last client leaves. Until
# the window manager is connected, every look for it below was such a client:
# on a loaded machine each restart took seconds, the window manager's own
# start waited behind them, and a session spent the test's whole time on them.
Xvfb -displayfd 1 -screen 0 "${QUILLANE_SCREEN_SIZE:-1280x800}x24" -nolisten tcp -noreset \
  > "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
pids+=($xvfb)
for _ in $(seq 2400); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n1 "$work/display" | tr -d '[:space:]')
if [ -z "$display" ]; then
  echo "run-with-x11: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$display"
# The session's own services (the window manager, the accessibility bus and
# whatever the bus starts on demand: xfconfd, dconf) keep their settings in a
# home of this session. With the user's, every run wrote into the user's own
# ~/.config: xfwm4's settings (the compositor switched off and on by the
# tests), its keyboard shortcuts, and dconf's database, where the
# accessibility launcher turns toolkit accessibility on. The command itself
# keeps the caller's folders: the tests give Quillane a home of its own.
session_home="$work/session-home"
mkdir -p "$session_home/.config" "$session_home/.cache" "$session_home/.local/share"
session_env=(HOME="$session_home" XDG_CONFIG_HOME="$session_home/.config"
  XDG_CACHE_HOME="$session_home/.cache" XDG_DATA_HOME="$session_home/.local/share")
# Services the bus starts on demand also get this session's display and
# runtime folder. Without them, a GTK window manager (xfwm4) had the bus start
# the accessibility launcher with neither, and it put its socket at
# ~/.cache/at-spi/bus, a path every session running at the same time shares:
# one session's launcher took it from another's readers.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR "${session_env[@]}"

case "${QUILLANE_WINDOW_MANAGER:-openbox}" in
  openbox) env "${session_env[@]}" openbox --sm-disable > "$work/wm.log" 2>&1 & ;;
  xfwm4) env "${session_env[@]}" xfwm4 --compositor="${QUILLANE_COMPOSITOR:-off}" > "$work/wm.log" 2>&1 & ;;
  *)
    echo "run-with-x11: unknown window manager \"$QUILLANE_WINDOW_MANAGER\" (openbox or xfwm4)" >&2
    exit 2
    ;;
esac
wm=$!
pids+=($wm)
# The window manager owns the screen once _NET_SUPPORTING_WM_CHECK appears
# (xfwm4 can take several seconds on a busy machine). One that has ended will
# not: the tests would run without one and fail for reasons of their own.
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "run-with-x11: the window manager ended as it started" >&2
    cat "$work/wm.log" >&2 || true
    exit 1
  fi
  sleep 0.05
done

if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  env "${session_env[@]}" /usr/libexec/at-spi-bus-launcher --launch-immediately > "$work/atspi.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
      break
    fi
    sleep 0.05
  done
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 || true
fi

export QT_QPA_PLATFORM=xcb
export QUILLANE_X11_SESSION=1
export NO_AT_BRIDGE=0

"$@" &
child=$!
pids+=("$child")
set +e
wait "$child"
status=$?
unset 'pids[${#pids[@]}-1]'
set -e
exit $status
