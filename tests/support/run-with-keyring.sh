#!/usr/bin/env bash
# Runs a command beside a private Secret Service: its own D-Bus session bus and
# a gnome-keyring daemon whose login keyring (empty password, unlocked) lives
# in a fresh HOME of this run. Nothing of the user's own keyring is touched,
# and everything started here is stopped again when the command ends. Safe to
# run several at once and as root (as in CI).
#
#   run-with-keyring.sh <program> [args...]
#
# Environment for the program: DBUS_SESSION_BUS_ADDRESS of the private bus,
# HOME, the XDG folders and TMPDIR inside this run's folder,
# QUILLANE_KEYRING_SESSION=1.
set -euo pipefail

if [ -z "${QUILLANE_KEYRING_INNER:-}" ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/private-bus.sh"
  bus_folder=$(mktemp -d "${TMPDIR:-/tmp}/quillane-keyring.XXXXXX")
  rerun_on_private_bus QUILLANE_KEYRING_INNER "$bus_folder" "$0" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/session-common.sh"
workdir=$QUILLANE_KEYRING_INNER
# A run the command starts in turn is a run of its own.
unset QUILLANE_KEYRING_INNER
private_bus=1

export HOME="$workdir/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export TMPDIR="$workdir/tmp"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
# The test program keeps these as its own folders (tests/support/test_main.cpp):
# the keyring's files are in its home.
export QUILLANE_TEST_FOLDERS="$workdir"
# The watcher stops the daemon and the private bus too.
watch_owner
bus_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus 2>/dev/null | awk '/uint32/ {print $2}')
[ -n "$bus_pid" ] && echo "$bus_pid" >> "$workdir/pids"

# No display: the daemon must never try to prompt.
unset DISPLAY WAYLAND_DISPLAY
# Should the bus start a Secret Service by itself (activation), it too must
# use this run's folders, never the user's own keyring.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
  > /dev/null 2>&1 || true

# The daemon stays in the foreground, so it is stopped by its process id. An
# empty line (not zero bytes) is the password that creates and unlocks the
# login keyring.
echo "" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  > "$workdir/keyring.log" 2>&1 &
started $!

# Asking the bus who owns the name starts nothing; only then is the
# collection queried.
ready=""
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' \
     && dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
       org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null \
       | grep -q 'boolean false'; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "run-with-keyring: the login keyring did not come up" >&2
  cat "$workdir/keyring.log" >&2 || true
  exit 1
fi

export QUILLANE_KEYRING_SESSION=1
"$@" &
child=$!
started $child
set +e
wait "$child"
status=$?
set -e
exit $status
