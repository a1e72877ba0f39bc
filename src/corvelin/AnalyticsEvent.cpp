/*
 * Holds the two-way mapping between an event kind and its text, and the construction and
 * comparison of an event. The two mapping functions must list the same texts, or a kind written by
 * one could not be read back by the other.
 */
#include "corvelin/AnalyticsEvent.h"

namespace corvelin {

QString toRaw(AnalyticsEventKind kind)
{
    switch (kind) {
    case AnalyticsEventKind::screen:
        return QStringLiteral("screen");
    case AnalyticsEventKind::action:
        return QStringLiteral("action");
    case AnalyticsEventKind::conversion:
        return QStringLiteral("conversion");
    case AnalyticsEventKind::state:
        return QStringLiteral("state");
    }
    // Reached only by a value cast from outside the enumerators; the null string it yields maps
    // back to no kind.
    return {};
}

std::optional<AnalyticsEventKind> analyticsEventKindFromRaw(const QString &raw)
{
    if (raw == QLatin1String("screen")) {
        return AnalyticsEventKind::screen;
    }
    if (raw == QLatin1String("action")) {
        return AnalyticsEventKind::action;
    }
    if (raw == QLatin1String("conversion")) {
        return AnalyticsEventKind::conversion;
    }
    if (raw == QLatin1String("state")) {
        return AnalyticsEventKind::state;
    }
    return std::nullopt;
}

AnalyticsEvent::AnalyticsEvent(QString name, AnalyticsEventKind kind, Metadata properties, QDateTime timestamp)
    : m_name(std::move(name))
    , m_kind(kind)
    , m_properties(std::move(properties))
    , m_timestamp(std::move(timestamp))
{
}

bool AnalyticsEvent::operator==(const AnalyticsEvent &other) const
{
    return m_name == other.m_name && m_kind == other.m_kind && metadataEqual(m_properties, other.m_properties)
        && m_timestamp == other.m_timestamp;
}

} // namespace corvelin
