#pragma once

#include "corvelin/TelemetryValue.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvelin {

// One telemetry event. Immutable once built; the hub builds a new event when
// it merges the environment snapshot in.
class TelemetryEvent {
public:
    TelemetryEvent(TelemetryLevel level, QString name, std::optional<QString> message, Metadata metadata,
                   QDateTime timestamp);

    TelemetryLevel level() const { return m_level; }
    const QString &name() const { return m_name; }
    const std::optional<QString> &message() const { return m_message; }
    const Metadata &metadata() const { return m_metadata; }
    const QDateTime &timestamp() const { return m_timestamp; }

    // All fields equal; metadata by value rules, timestamps as instants.
    bool operator==(const TelemetryEvent &other) const;

private:
    TelemetryLevel m_level;
    QString m_name;
    std::optional<QString> m_message;
    Metadata m_metadata;
    QDateTime m_timestamp;
};

} // namespace corvelin
