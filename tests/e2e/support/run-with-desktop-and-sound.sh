#!/usr/bin/env bash
# Runs a command in a private X11 desktop session that also has the private
# sound server (PulseAudio, or PipeWire where PulseAudio is not installed) with
# its virtual microphone.
set -euo pipefail
support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../support" && pwd)"
exec "$support/run-with-x11.sh" "$support/run-with-pulseaudio.sh" "$@"
