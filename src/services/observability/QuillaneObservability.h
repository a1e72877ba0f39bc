#pragma once

#include "corvelin/TelemetryValue.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace quillane {

using corvelin::Metadata;
using corvelin::TelemetryLevel;
using corvelin::TelemetryValue;

// The application's single door to logging and telemetry. Safe from any thread,
// also before configure(). Log lines are never redacted: put nothing secret in them.
namespace QuillaneObservability {

// Wires the telemetry kit once per process: system-log sinks on the telemetry
// hub and the analytics dispatcher and, when an ingestion key and an
// acceptable endpoint are configured, the HTTP transport's sinks.
void configure();

// Writes one system-log line and, for every level but debug, hands the entry
// to the telemetry hub. Returns once every registered sink has it.
void log(TelemetryLevel level, const QString &name, const std::optional<QString> &message = std::nullopt,
         const Metadata &metadata = corvelin::emptyMetadata());

// The start-up entries: "app_started", "environment_probe" with the
// environment snapshot, and the analytics screen "menu_bar".
void appLaunched();

// The user id telemetry carries as "user_hash" (nullopt clears it); does
// nothing while no HTTP transport exists.
void setTelemetryUserId(const std::optional<QString> &userId);

// The log line: "[name]", then " message" when non-empty, then " metadata" when any.
QString logLine(const QString &name, const std::optional<QString> &message, const Metadata &metadata);

} // namespace QuillaneObservability

// The telemetry ingestion deployment values.
namespace QuillaneCorvelinConfiguration {

// QUILLANE_TELEMETRY_ENDPOINT (environment, then the deployment file); an
// empty URL when not configured. There is no built-in endpoint.
QUrl baseURL();

// The project identifier sent as "source".
inline constexpr const char *projectSlug = "quillane";

} // namespace QuillaneCorvelinConfiguration

namespace StandardOutput {
// Writes the text and one newline to standard output in one go.
void write(const QString &text);
} // namespace StandardOutput

} // namespace quillane
