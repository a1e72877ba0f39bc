#pragma once

#include "corvelin/TelemetryValue.h"

#include <QString>

#include <optional>

namespace quillane {

using corvelin::Metadata;
using corvelin::TelemetryLevel;
using corvelin::TelemetryValue;

// The application's single door to logging and telemetry. Safe from any thread,
// also before configure(). Log lines are never redacted: put nothing secret in them.
namespace QuillaneObservability {

void configure();
void log(TelemetryLevel level, const QString &name, const std::optional<QString> &message = std::nullopt,
         const Metadata &metadata = corvelin::emptyMetadata());
void appLaunched();
void setTelemetryUserId(const std::optional<QString> &userId);

// The log line: "[name]", then " message" when non-empty, then " metadata" when any.
QString logLine(const QString &name, const std::optional<QString> &message, const Metadata &metadata);

} // namespace QuillaneObservability

namespace StandardOutput {
void write(const QString &text);
} // namespace StandardOutput

} // namespace quillane
