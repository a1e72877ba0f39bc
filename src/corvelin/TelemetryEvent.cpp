/*
 * Builds events by moving the arguments into place and compares them field by field.
 */
#include "corvelin/TelemetryEvent.h"

namespace corvelin {

TelemetryEvent::TelemetryEvent(TelemetryLevel level, QString name, std::optional<QString> message, Metadata metadata,
                               QDateTime timestamp)
    : m_level(level)
    , m_name(std::move(name))
    , m_message(std::move(message))
    , m_metadata(std::move(metadata))
    , m_timestamp(std::move(timestamp))
{
}

// Message text must match exactly, while strings inside metadata match after Unicode
// normalization. A missing message differs from an empty one.
bool TelemetryEvent::operator==(const TelemetryEvent &other) const
{
    return m_level == other.m_level && m_name == other.m_name && m_message == other.m_message
        && metadataEqual(m_metadata, other.m_metadata) && m_timestamp == other.m_timestamp;
}

} // namespace corvelin
