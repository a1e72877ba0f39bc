#!/usr/bin/env bash
# Runs a command beside a private sound server that speaks the PulseAudio
# protocol, with a virtual microphone. Everything it starts is stopped again,
# and its folder removed, when the command ends. Safe to run several at once
# and as root (as in CI).
#
#   run-with-pulseaudio.sh <program> [args...]
#
# The server is PulseAudio where it is installed. Where it is not (Debian's
# GNOME desktop, where installing it would replace PipeWire), it is a private
# PipeWire with its session manager (WirePlumber) and its PulseAudio server
# (pipewire-pulse), which never touch the desktop's own: their own runtime
# folder, configuration and D-Bus session bus, and no sound cards, cameras or
# Bluetooth devices. QUILLANE_SOUND_SERVER=pulseaudio or pipewire chooses.
#
# The microphone is a null sink ("micsink") whose monitor is remapped into an
# ordinary source ("virtmic", the server's default source): Qt hides monitor
# sources, and whatever is played into micsink is what virtmic records. A
# low-latency stream of silence keeps the sink clocked; without it the
# monitor delivers audio in two-second blocks, or not at all.
#
# Environment for the program:
#   PULSE_SERVER                 the server's socket (so the program may move XDG_RUNTIME_DIR)
#   PULSE_COOKIE                 the server's cookie (so the program may move HOME)
#   XDG_RUNTIME_DIR              a private folder
#   QUILLANE_PULSE_SESSION=1
#   QUILLANE_SOUND_SERVER        the server that runs: pulseaudio or pipewire
#   QUILLANE_TEST_MIC_SINK       play into this sink to speak into the microphone
#   QUILLANE_TEST_MIC_SOURCE     the microphone's source name
#   QUILLANE_TEST_SPEECH_WAV     a short spoken sentence, 16 kHz mono 16-bit
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/session-common.sh"

have() {
  local program
  for program in "$@"; do
    command -v "$program" > /dev/null || return 1
  done
}
server=${QUILLANE_SOUND_SERVER:-}
if [ -z "$server" ]; then
  if have pulseaudio; then
    server=pulseaudio
  elif have pipewire wireplumber pipewire-pulse; then
    server=pipewire
  fi
fi
case $server in
  pulseaudio) have pulseaudio pactl || missing="pulseaudio and pactl (pulseaudio, pulseaudio-utils)" ;;
  pipewire) have pipewire wireplumber pipewire-pulse dbus-daemon pactl ||
    missing="pipewire, wireplumber, pipewire-pulse, dbus-daemon and pactl (pulseaudio-utils)" ;;
  "") missing="pulseaudio, or pipewire with wireplumber and pipewire-pulse" ;;
  *)
    echo "run-with-pulseaudio: unknown sound server \"$server\" (pulseaudio or pipewire)" >&2
    exit 2
    ;;
esac
if [ -n "${missing:-}" ]; then
  echo "run-with-pulseaudio: no private sound server: this needs $missing; skipped" >&2
  exit 77
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/quillane-pulse.XXXXXX")
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$workdir/home"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

watch_owner

if [ "$server" = pulseaudio ]; then
  # The server's own files (cookie, state) stay in this run's folder: parallel
  # runs never share them. The server stays a child of this script (no -D), so
  # it is stopped by its process id and reaped here; -n skips the default
  # script, which would probe real sound cards, D-Bus and X11.
  HOME="$workdir/home" XDG_CONFIG_HOME="$workdir/home/.config" \
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=file:"$workdir/server.log" \
    -L module-native-protocol-unix > /dev/null 2>&1 &
  started $!
else
  # WirePlumber reads these after its own configuration: no device monitors,
  # so a desktop's sound cards, cameras and headsets stay the desktop's.
  config="$workdir/home/.config"
  mkdir -p "$config/wireplumber/main.lua.d" "$config/wireplumber/bluetooth.lua.d"
  cat > "$config/wireplumber/main.lua.d/99-quillane-private.lua" << 'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  echo "bluez_monitor.enabled = false" > "$config/wireplumber/bluetooth.lua.d/99-quillane-private.lua"
  # A bus of their own: pipewire-pulse would otherwise take the PulseAudio
  # name on the desktop's session bus, and WirePlumber ask for its devices.
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$workdir/bus" > /dev/null 2>&1 &
  started $!
  for _ in $(seq 100); do
    [ -S "$workdir/bus" ] && break
    sleep 0.05
  done
  serve() {
    HOME="$workdir/home" XDG_CONFIG_HOME="$config" PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
      PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse" DBUS_SESSION_BUS_ADDRESS="unix:path=$workdir/bus" \
      DISPLAY="" WAYLAND_DISPLAY="" "$@" >> "$workdir/server.log" 2>&1 &
    started $!
  }
  serve pipewire
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
    sleep 0.05
  done
  serve wireplumber
  serve pipewire-pulse
fi

pa() { HOME="$workdir/home" "$@"; }

ready=""
for _ in $(seq 300); do
  if pa pactl info > /dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "run-with-pulseaudio: the $server server did not start" >&2
  cat "$workdir/server.log" >&2 2>/dev/null || true
  exit 1
fi

sink=micsink
source=virtmic
pa pactl load-module module-null-sink sink_name=$sink rate=16000 channels=1 \
  sink_properties=device.description=MicSink > /dev/null
pa pactl load-module module-remap-source master=$sink.monitor source_name=$source \
  source_properties=device.description=VirtualMic > /dev/null
# pipewire-pulse answers before WirePlumber, whose metadata holds the default
# devices, is up ("Not supported" until then): ask until the server says so.
default=""
for _ in $(seq 300); do
  if pa pactl set-default-source $source 2> /dev/null && [ "$(pa pactl get-default-source 2> /dev/null)" = $source ]; then
    default=1
    break
  fi
  sleep 0.05
done
if [ -z "$default" ]; then
  echo "run-with-pulseaudio: the $server server did not take $source as its default source" >&2
  pa pactl set-default-source $source >&2 || true
  cat "$workdir/server.log" >&2 2> /dev/null || true
  exit 1
fi

pa pacat --latency-msec=20 --device=$sink --format=s16le --rate=16000 --channels=1 < /dev/zero > /dev/null 2>&1 &
started $!

# The first stream to open on a fresh source starts about a second late; one
# short real read takes that delay here, not in the program's first recording.
{ pa timeout 10 parec -d $source --rate=16000 --channels=1 --format=s16le --raw | head -c 3200 > /dev/null; } 2>/dev/null || true

speech="$workdir/speech.wav"
# Both are sound clients too, even when they only write a file.
pa espeak-ng -w "$workdir/speech-raw.wav" "hello world, this is a dictation test" 2>/dev/null
pa sox -q "$workdir/speech-raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$speech"

# The program's sound clients share the server's cookie, in this run's
# folder; with none they make one in their home (~/.config/pulse/cookie).
export PULSE_COOKIE="$workdir/home/.config/pulse/cookie"
export QUILLANE_PULSE_SESSION=1
export QUILLANE_SOUND_SERVER=$server
export QUILLANE_TEST_MIC_SINK=$sink
export QUILLANE_TEST_MIC_SOURCE=$source
export QUILLANE_TEST_SPEECH_WAV="$speech"

"$@" &
child=$!
started $child
set +e
wait "$child"
status=$?
unset 'pids[${#pids[@]}-1]'
set -e
exit $status
