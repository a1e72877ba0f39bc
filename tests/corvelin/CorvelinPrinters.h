/*
 * These overloads are what GoogleTest calls to print a value in a failed assertion, found by
 * argument-dependent lookup, and both event overloads print their metadata through
 * metadataTextForm.
 */
#pragma once

// Readable GoogleTest output for the telemetry kit's values and events.

#include "corvelin/AnalyticsEvent.h"
#include "corvelin/TelemetryEvent.h"
#include "corvelin/TelemetryValue.h"

#include <ostream>

namespace corvelin {

inline void PrintTo(const TelemetryValue &value, std::ostream *os)
{
    *os << value.textForm().toStdString();
}

// A missing message prints as (no message) without quotes, while an empty one prints as "", so the
// two stay distinguishable in a failure.
inline void PrintTo(const TelemetryEvent &event, std::ostream *os)
{
    *os << toRaw(event.level()).toStdString() << " [" << event.name().toStdString() << "] "
        << (event.message() ? "\"" + event.message()->toStdString() + "\"" : std::string("(no message)")) << ' '
        << metadataTextForm(event.metadata()).toStdString() << " @"
        << event.timestamp().toString(Qt::ISODateWithMs).toStdString();
}

inline void PrintTo(const AnalyticsEvent &event, std::ostream *os)
{
    *os << toRaw(event.kind()).toStdString() << " [" << event.name().toStdString() << "] "
        << metadataTextForm(event.properties()).toStdString() << " @"
        << event.timestamp().toString(Qt::ISODateWithMs).toStdString();
}

} // namespace corvelin
