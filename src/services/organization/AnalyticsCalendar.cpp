#include "services/organization/AnalyticsCalendar.h"

#include <algorithm>
#include <cmath>

namespace quillane {

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr double kSecondsPerHour = 3600.0;
// About 300,000 years either side: the moments this calendar works with.
constexpr double kOutOfRangeMs = 1e16;

bool inRange(Date moment)
{
    return std::isfinite(moment) && std::fabs(unixSecondsFromDate(moment) * 1000.0) < kOutOfRangeMs;
}

// The millisecond that holds a moment. A moment made from a whole millisecond
// may come back a hair below it after the round trip through seconds since
// 2001; that must not move it into the millisecond (or day) before.
qint64 floorMs(Date moment)
{
    // Beyond any date a calendar can show (and NaN): clamp rather than
    // convert out of range; such moments give invalid local times below.
    const double ms = std::clamp(unixSecondsFromDate(moment) * 1000.0, -kOutOfRangeMs, kOutOfRangeMs);
    if (std::isnan(ms)) {
        return static_cast<qint64>(kOutOfRangeMs);
    }
    const double nearest = std::round(ms);
    return static_cast<qint64>(std::fabs(ms - nearest) < 1e-3 ? nearest : std::floor(ms));
}

Date dateFromMs(qint64 ms)
{
    return dateFromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

QString isoText(Date moment)
{
    // Always Gregorian and UTC, whatever the calendar and zone of the store.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(floorMs(moment), QTimeZone::utc());
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString labelPattern(UsageTrendPeriod period)
{
    switch (period) {
    case UsageTrendPeriod::hourly:
        return QStringLiteral("HH:mm");
    case UsageTrendPeriod::daily:
    case UsageTrendPeriod::weekly:
        return QStringLiteral("MMM d");
    case UsageTrendPeriod::monthly:
        return QStringLiteral("MMM yy");
    }
    return {};
}

} // namespace

AnalyticsCalendar::AnalyticsCalendar(QTimeZone timeZone, Qt::DayOfWeek firstWeekday, QLocale locale)
    : m_timeZone(timeZone.isValid() ? std::move(timeZone) : QTimeZone::utc())
    , m_firstWeekday(firstWeekday)
    , m_locale(std::move(locale))
{
}

AnalyticsCalendar AnalyticsCalendar::current()
{
    const QLocale locale = QLocale::system();
    return AnalyticsCalendar(QTimeZone::systemTimeZone(), locale.firstDayOfWeek(), locale);
}

int AnalyticsCalendar::bucketCount(UsageTrendPeriod period)
{
    switch (period) {
    case UsageTrendPeriod::hourly:
        return 24;
    case UsageTrendPeriod::daily:
        return 365;
    case UsageTrendPeriod::weekly:
    case UsageTrendPeriod::monthly:
        return 12;
    }
    return 0;
}

QDateTime AnalyticsCalendar::local(Date moment) const
{
    if (!inRange(moment)) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(floorMs(moment), m_timeZone);
}

std::optional<Date> AnalyticsCalendar::startOfDay(const QDate &date) const
{
    if (!date.isValid()) {
        return std::nullopt;
    }
    const QDateTime start = date.startOfDay(m_timeZone);
    if (!start.isValid()) {
        return std::nullopt;
    }
    return dateFromMs(start.toMSecsSinceEpoch());
}

std::optional<Date> AnalyticsCalendar::instant(const QDate &date, const QTime &time) const
{
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const QDateTime exact(date, time, m_timeZone);
    if (exact.isValid()) {
        return dateFromMs(exact.toMSecsSinceEpoch());
    }
    // Inside a gap: read the wall-clock time with the offset in force before
    // the gap, which lands the same distance past the gap's end.
    const qint64 wallAsUtc = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
    const QDateTime dayBefore = QDateTime::fromMSecsSinceEpoch(wallAsUtc - 86'400'000, QTimeZone::utc());
    const int offsetBefore = m_timeZone.offsetFromUtc(dayBefore);
    return dateFromMs(wallAsUtc - offsetBefore * kMsPerSecond);
}

Date AnalyticsCalendar::hourStart(Date moment) const
{
    const QDateTime at = local(moment);
    if (!at.isValid()) {
        return moment;
    }
    const double offset = m_timeZone.offsetFromUtc(at);
    const double wall = unixSecondsFromDate(moment) + offset;
    return dateFromUnixSeconds(std::floor(wall / kSecondsPerHour) * kSecondsPerHour - offset);
}

Date AnalyticsCalendar::dayStart(Date moment) const
{
    return startOfDay(local(moment).date()).value_or(moment);
}

Date AnalyticsCalendar::weekStart(Date moment) const
{
    const QDate day = local(moment).date();
    if (!day.isValid()) {
        return moment;
    }
    const int back = (day.dayOfWeek() - static_cast<int>(m_firstWeekday) + 7) % 7;
    if (auto start = startOfDay(day.addDays(-back))) {
        return *start;
    }
    return dayStart(moment);
}

Date AnalyticsCalendar::monthStart(Date moment) const
{
    const QDate day = local(moment).date();
    if (!day.isValid()) {
        return moment;
    }
    if (auto start = startOfDay(QDate(day.year(), day.month(), 1))) {
        return *start;
    }
    return dayStart(moment);
}

std::optional<Date> AnalyticsCalendar::addingMonths(Date moment, int months) const
{
    if (!inRange(moment)) {
        return std::nullopt;
    }
    const qint64 ms = floorMs(moment);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, m_timeZone);
    if (!at.isValid()) {
        return std::nullopt;
    }
    // QDate::addMonths keeps the day within the target month (31 March − 1 month = 28/29 February).
    const auto shifted = instant(at.date().addMonths(months), at.time());
    if (!shifted) {
        return std::nullopt;
    }
    // Keep the part below a millisecond that QDateTime cannot carry.
    const double fraction = unixSecondsFromDate(moment) - static_cast<double>(ms) / 1000.0;
    return std::fabs(fraction) < 1e-6 ? *shifted : *shifted + fraction;
}

std::vector<BucketFrame> AnalyticsCalendar::trendFrames(UsageTrendPeriod period, Date now) const
{
    const int count = bucketCount(period);
    std::vector<BucketFrame> frames;
    frames.reserve(static_cast<size_t>(count));

    // Days, weeks and months step over calendar dates and start at each date's
    // own start of day, so a bucket spanning a daylight-saving change lasts 23
    // or 25 hours and a day whose midnight is skipped still gets its own bucket.
    const QDate today = local(now).date();
    QDate anchorDate;
    switch (period) {
    case UsageTrendPeriod::hourly:
        break;
    case UsageTrendPeriod::daily:
        anchorDate = today;
        break;
    case UsageTrendPeriod::weekly:
        anchorDate = today.addDays(-((today.dayOfWeek() - static_cast<int>(m_firstWeekday) + 7) % 7));
        break;
    case UsageTrendPeriod::monthly:
        anchorDate = QDate(today.year(), today.month(), 1);
        break;
    }
    const auto dateAt = [&](int step) {
        switch (period) {
        case UsageTrendPeriod::daily:
            return anchorDate.addDays(step);
        case UsageTrendPeriod::weekly:
            return anchorDate.addDays(7LL * step);
        case UsageTrendPeriod::monthly:
            return anchorDate.addMonths(step);
        case UsageTrendPeriod::hourly:
            break;
        }
        return QDate();
    };

    const Date hourAnchor = hourStart(now);
    const Date fallbackAnchor = period == UsageTrendPeriod::hourly ? hourAnchor
        : period == UsageTrendPeriod::daily                        ? dayStart(now)
        : period == UsageTrendPeriod::weekly                       ? weekStart(now)
                                                                   : monthStart(now);
    const QString pattern = labelPattern(period);
    for (int i = 0; i < count; ++i) {
        const int step = i - (count - 1);
        BucketFrame frame;
        if (period == UsageTrendPeriod::hourly) {
            frame.start = hourAnchor + step * kSecondsPerHour;
            frame.end = frame.start + kSecondsPerHour;
        } else {
            frame.start = startOfDay(dateAt(step)).value_or(fallbackAnchor);
            frame.end = startOfDay(dateAt(step + 1)).value_or(frame.start);
        }
        frame.id = isoText(frame.start);
        frame.label = m_locale.toString(local(frame.start), pattern);
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace quillane
