#pragma once

// A fixed calendar and clock for the analytics tests.

#include "models/JsonCoding.h"
#include "services/organization/AnalyticsCalendar.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace quillane::test {

// A wall-clock moment in a named zone.
inline Date at(const char *zone, int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    const QDateTime moment(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(QByteArray(zone)));
    return dateFromDateTime(moment);
}

inline Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return at("UTC", year, month, day, hour, minute, second);
}

inline AnalyticsCalendar calendarIn(const char *zone, Qt::DayOfWeek firstWeekday = Qt::Monday,
                                    const char *locale = "en_US")
{
    return AnalyticsCalendar(QTimeZone(QByteArray(zone)), firstWeekday, QLocale(QString::fromLatin1(locale)));
}

// The wall-clock text of a moment in a zone, for readable expectations.
inline QString wall(Date moment, const char *zone)
{
    return dateTimeFromDate(moment)
        .toTimeZone(QTimeZone(QByteArray(zone)))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace quillane::test
