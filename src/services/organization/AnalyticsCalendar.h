#pragma once

// The calendar that turns a moment into the analytics windows and trend
// buckets: the start of its hour, day, week and month, the retention cut-off,
// and the four trend series. Time zone, first weekday and the locale of the
// labels are fixed when the calendar is made, so a store keeps the calendar it
// was built with even if the user's preferences change later.

#include "models/AnalyticsModels.h"
#include "models/JsonCoding.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <optional>
#include <vector>

namespace quillane {

// One trend point before the store adds its counters: [start, end).
struct BucketFrame {
    Date start = 0;
    Date end = 0;
    // The start in UTC, as 2025-03-09T23:00:00Z.
    QString id;
    QString label;

    bool operator==(const BucketFrame &other) const = default;
};

class AnalyticsCalendar {
public:
    AnalyticsCalendar(QTimeZone timeZone, Qt::DayOfWeek firstWeekday, QLocale locale);

    // The user's calendar as the system reports it now.
    static AnalyticsCalendar current();

    const QTimeZone &timeZone() const { return m_timeZone; }
    Qt::DayOfWeek firstWeekday() const { return m_firstWeekday; }
    const QLocale &locale() const { return m_locale; }

    Date hourStart(Date moment) const;
    // Midnight, or the first instant of the day where midnight does not exist.
    Date dayStart(Date moment) const;
    // The start of the most recent first weekday, the moment's own day included.
    Date weekStart(Date moment) const;
    Date monthStart(Date moment) const;

    // The same wall-clock time `months` calendar months away; a day the target
    // month lacks becomes its last day. Nothing when the calendar cannot add.
    std::optional<Date> addingMonths(Date moment, int months) const;

    // The trend series of a period, oldest first; the last frame holds `now`.
    std::vector<BucketFrame> trendFrames(UsageTrendPeriod period, Date now) const;

    // Exactly `count` buckets of `period`.
    static int bucketCount(UsageTrendPeriod period);

private:
    QDateTime local(Date moment) const;
    std::optional<Date> startOfDay(const QDate &date) const;
    // The instant of a local date and time; a time inside a daylight-saving gap
    // moves forward by the length of the gap.
    std::optional<Date> instant(const QDate &date, const QTime &time) const;

    QTimeZone m_timeZone;
    Qt::DayOfWeek m_firstWeekday;
    QLocale m_locale;
};

} // namespace quillane

namespace quillane {

// Calls `add(frameIndex, event)` for every event that lies in one of the
// frames. Trend frames are sorted and never overlap, so each event finds its
// frame by binary search instead of every frame scanning the whole list.
template <typename Event, typename Add>
void forEachEventInFrames(const std::vector<BucketFrame> &frames, const std::vector<Event> &events, Add add)
{
    bool ordered = true;
    for (size_t i = 0; i < frames.size(); ++i) {
        ordered = ordered && frames[i].start <= frames[i].end
            && (i + 1 == frames.size() || frames[i].end <= frames[i + 1].start);
    }
    if (!ordered) {
        for (size_t i = 0; i < frames.size(); ++i) {
            for (const Event &event : events) {
                if (frames[i].start <= event.timestamp && event.timestamp < frames[i].end) {
                    add(i, event);
                }
            }
        }
        return;
    }
    std::vector<Date> starts;
    starts.reserve(frames.size());
    for (const BucketFrame &frame : frames) {
        starts.push_back(frame.start);
    }
    for (const Event &event : events) {
        const auto after = std::upper_bound(starts.cbegin(), starts.cend(), event.timestamp);
        if (after == starts.cbegin()) {
            continue;
        }
        const auto index = static_cast<size_t>(after - starts.cbegin() - 1);
        if (event.timestamp < frames[index].end) {
            add(index, event);
        }
    }
}

} // namespace quillane
