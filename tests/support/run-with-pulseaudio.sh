#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server with a virtual microphone.
# Everything it starts is stopped again, and its folder removed, when the
# command ends. Safe to run several at once and as root (as in CI).
#
#   run-with-pulseaudio.sh <program> [args...]
#
# The microphone is a null sink ("micsink") whose monitor is remapped into an
# ordinary source ("virtmic", the server's default source): Qt hides monitor
# sources, and whatever is played into micsink is what virtmic records. A
# low-latency stream of silence keeps the sink clocked; without it the
# monitor delivers audio in two-second blocks, or not at all.
#
# Environment for the program:
#   PULSE_SERVER                 the server's socket (so the program may move XDG_RUNTIME_DIR)
#   XDG_RUNTIME_DIR              a private folder
#   QUILLANE_PULSE_SESSION=1
#   QUILLANE_TEST_MIC_SINK       play into this sink to speak into the microphone
#   QUILLANE_TEST_MIC_SOURCE     the microphone's source name
#   QUILLANE_TEST_SPEECH_WAV     a short spoken sentence, 16 kHz mono 16-bit
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/session-common.sh"

# Where PulseAudio would replace the desktop's own sound server (PipeWire on
# Debian's GNOME), scripts/install-deps.sh leaves it out. The tests then never
# touch the server that runs, whose default microphone they would change: they
# are skipped (ctest's status 77) and say why.
if ! command -v pulseaudio > /dev/null; then
  echo "run-with-pulseaudio: no pulseaudio program for a private sound server (it would replace this desktop's own); skipped" >&2
  exit 77
fi

workdir=$(mktemp -d "${TMPDIR:-/tmp}/quillane-pulse.XXXXXX")
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$workdir/home"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

watch_owner

# The server's own files (cookie, state) stay in this run's folder: parallel
# runs never share them. The server stays a child of this script (no -D), so
# it is stopped by its process id and reaped here; -n skips the default
# script, which would probe real sound cards, D-Bus and X11.
HOME="$workdir/home" XDG_CONFIG_HOME="$workdir/home/.config" \
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=file:"$workdir/pulseaudio.log" \
  -L module-native-protocol-unix > /dev/null 2>&1 &
started $!

pa() { HOME="$workdir/home" "$@"; }

ready=""
for _ in $(seq 100); do
  if pa pactl info > /dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "run-with-pulseaudio: the PulseAudio server did not start" >&2
  cat "$workdir/pulseaudio.log" >&2 2>/dev/null || true
  exit 1
fi

sink=micsink
source=virtmic
pa pactl load-module module-null-sink sink_name=$sink rate=16000 channels=1 \
  sink_properties=device.description=MicSink > /dev/null
pa pactl load-module module-remap-source master=$sink.monitor source_name=$source \
  source_properties=device.description=VirtualMic > /dev/null
pa pactl set-default-source $source

pa pacat --latency-msec=20 --device=$sink --format=s16le --rate=16000 --channels=1 < /dev/zero > /dev/null 2>&1 &
started $!

# The first stream to open on a fresh source starts about a second late; one
# short real read takes that delay here, not in the program's first recording.
{ pa timeout 10 parec -d $source --rate=16000 --channels=1 --format=s16le --raw | head -c 3200 > /dev/null; } 2>/dev/null || true

speech="$workdir/speech.wav"
espeak-ng -w "$workdir/speech-raw.wav" "hello world, this is a dictation test" 2>/dev/null
sox -q "$workdir/speech-raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$speech"

export QUILLANE_PULSE_SESSION=1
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
