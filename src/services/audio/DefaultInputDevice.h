#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>

namespace quillane {

// The name of the source that the sound server (PulseAudio, or PipeWire's
// pulse server) calls its default, asked over libpulse. Blocks for at most
// `timeout`: run it off the main thread. Absent when no server answers.
std::optional<QByteArray> queryDefaultSourceName(std::chrono::milliseconds timeout);

// The input to record from: the one whose id is the server's default source,
// else the first one listed; a null device when there is none. (Qt 6.4 never
// marks a pulse source as the default and its own default is simply the first
// source listed.)
QAudioDevice chooseInputDevice(const QList<QAudioDevice> &inputs, const std::optional<QByteArray> &defaultSourceName);

} // namespace quillane
