# Shared by run-with-x11.sh, run-with-pulseaudio.sh and run-with-keyring.sh;
# sourced, never run.
#
# A session script adds every process it starts to `pids` and keeps its
# private folder in `workdir`. However the script ends (the command finished,
# it failed on the way, or it was interrupted or terminated), the processes
# are stopped in the reverse order of their start and reaped, and the folder
# is removed.

pids=()
workdir=""
private_bus=""
cleanup() {
  local i pid
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    pid=${pids[$i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$private_bus" ]; then
    end_bus_peers
  fi
  if [ -n "$workdir" ]; then
    rm -rf "$workdir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Should the script itself be killed outright (a test time-out), nothing it
# started may linger: once `workdir` exists, `watch_owner` starts a watcher
# that, when the script is gone, stops every process passed to `started` (and
# any other process id written to "$workdir/pids") and removes the folder.
started() { pids+=("$1"); echo "$1" >> "$workdir/pids"; }
watch_owner() {
  (
    owner=$$
    while kill -0 "$owner" 2>/dev/null; do sleep 1; done
    xargs -r kill < "$workdir/pids" 2>/dev/null
    rm -rf "$workdir"
  ) > /dev/null 2>&1 &
  pids+=($!)
}

# A script that runs on a private session bus of its own (dbus-run-session)
# sets `private_bus=1`: whatever is still connected to that bus when the
# script ends, services the bus started on demand (xfconfd, dconf's service),
# is ended and waited for. They write their settings as they end, into the
# session's folder, and would otherwise do so after it was removed, making it
# anew.
end_bus_peers() {
  local names name pid alive peers=()
  names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2> /dev/null | grep -o '"[^"]*"' | tr -d '"' | grep '^:') || return 0
  for name in $names; do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:"$name" 2> /dev/null | awk '/uint32/ {print $2}') || continue
    [ -n "$pid" ] && [ "$pid" != $$ ] && peers+=("$pid")
  done
  [ ${#peers[@]} -gt 0 ] || return 0
  kill "${peers[@]}" 2> /dev/null || true
  for _ in $(seq 100); do
    alive=""
    for pid in "${peers[@]}"; do
      kill -0 "$pid" 2> /dev/null && alive=1
    done
    [ -n "$alive" ] || return 0
    sleep 0.05
  done
}
