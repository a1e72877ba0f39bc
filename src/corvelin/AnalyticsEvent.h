#pragma once

#include "corvelin/TelemetryValue.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvelin {

enum class AnalyticsEventKind { screen, action, conversion, state };

QString toRaw(AnalyticsEventKind kind);
// Exactly "screen", "action", "conversion" or "state"; anything else is no kind.
std::optional<AnalyticsEventKind> analyticsEventKindFromRaw(const QString &raw);

// One product-analytics event: a screen shown or an action taken. Immutable.
class AnalyticsEvent {
public:
    AnalyticsEvent(QString name, AnalyticsEventKind kind, Metadata properties, QDateTime timestamp);

    const QString &name() const { return m_name; }
    AnalyticsEventKind kind() const { return m_kind; }
    const Metadata &properties() const { return m_properties; }
    const QDateTime &timestamp() const { return m_timestamp; }

    bool operator==(const AnalyticsEvent &other) const;

private:
    QString m_name;
    AnalyticsEventKind m_kind;
    Metadata m_properties;
    QDateTime m_timestamp;
};

} // namespace corvelin
