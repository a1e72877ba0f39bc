/*
 * Checks how AnalyticsCalendar cuts time into hour, day, week and month buckets when the zone,
 * first weekday and locale vary. Each test builds a calendar with calendarIn, feeds it a fixed
 * moment made by at or utc, and compares the result as wall-clock text, so a failure reads as a
 * local time. The cases concentrate on clock changes, leap years, year boundaries and moments
 * outside any calendar. Trend series are also passed to expectContiguous, which ties each bucket's
 * end to the next one's start.
 */
#include "AnalyticsFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillane;
using namespace quillane::test;

namespace {

// Labels keep the order of the frames, so back() on the result is the label of the newest bucket.
std::vector<QString> labels(const std::vector<BucketFrame> &frames)
{
    std::vector<QString> result;
    for (const auto &frame : frames) {
        result.push_back(frame.label);
    }
    return result;
}

// Buckets are half-open: one ends at exactly the instant the next starts, so a moment on the
// border belongs to one bucket. The condition i + 1 < size() also holds up for an empty list,
// where size() - 1 would wrap around. An empty list or a single frame passes without any check,
// and the last frame's length is not tested, so callers check size and ends themselves.
void expectContiguous(const std::vector<BucketFrame> &frames)
{
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(frames[i].end, frames[i + 1].start) << "gap or overlap after bucket " << i;
        EXPECT_LT(frames[i].start, frames[i].end);
    }
}

} // namespace

TEST(AnalyticsCalendar, AnchorsOfAMoment)
{
    // The four texts are wall-clock times in the case's own zone, not UTC.
    struct Case {
        const char *zone;
        Qt::DayOfWeek firstWeekday;
        Date moment;
        QString hour, day, week, month;
    };
    const std::vector<Case> cases{
        // Sunday 2025-03-09 14:37 with Monday first: the week began six days earlier.
        {"Europe/Berlin", Qt::Monday, at("Europe/Berlin", 2025, 3, 9, 14, 37, 12), "2025-03-09 14:00",
         "2025-03-09 00:00", "2025-03-03 00:00", "2025-03-01 00:00"},
        // The same moment with Sunday first: the week is that very day.
        {"Europe/Berlin", Qt::Sunday, at("Europe/Berlin", 2025, 3, 9, 14, 37, 12), "2025-03-09 14:00",
         "2025-03-09 00:00", "2025-03-09 00:00", "2025-03-01 00:00"},
        // Early January: the week started in the previous December.
        {"UTC", Qt::Monday, utc(2027, 1, 2, 8), "2027-01-02 08:00", "2027-01-02 00:00", "2026-12-28 00:00",
         "2027-01-01 00:00"},
        // Half-hour zone: the hour starts on the local hour.
        {"Asia/Kolkata", Qt::Monday, at("Asia/Kolkata", 2025, 6, 4, 10, 59, 59), "2025-06-04 10:00", "2025-06-04 00:00",
         "2025-06-02 00:00", "2025-06-01 00:00"},
        // Santiago skips midnight on 2024-09-08 (00:00 → 01:00): the day starts at 01:00.
        {"America/Santiago", Qt::Sunday, at("America/Santiago", 2024, 9, 8, 15, 20), "2024-09-08 15:00",
         "2024-09-08 01:00", "2024-09-08 01:00", "2024-09-01 00:00"},
        // A moment exactly at an anchor is its own anchor.
        {"UTC", Qt::Monday, utc(2025, 3, 3), "2025-03-03 00:00", "2025-03-03 00:00", "2025-03-03 00:00",
         "2025-03-01 00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        // A new calendar per case, because the zone and the first weekday are fixed when it is
        // built.
        const auto calendar = calendarIn(c.zone, c.firstWeekday);
        EXPECT_EQ(wall(calendar.hourStart(c.moment), c.zone), c.hour);
        EXPECT_EQ(wall(calendar.dayStart(c.moment), c.zone), c.day);
        EXPECT_EQ(wall(calendar.weekStart(c.moment), c.zone), c.week);
        EXPECT_EQ(wall(calendar.monthStart(c.moment), c.zone), c.month);
    }
}

TEST(AnalyticsCalendar, AddingMonthsKeepsWallClockAndClampsTheDay)
{
    const auto berlin = calendarIn("Europe/Berlin");
    struct Case {
        Date from;
        int months;
        QString expected;
    };
    // A day that the target month lacks becomes that month's last day: 31 March less one month
    // gives 29 February in leap year 2024 and 28 February in 2025.
    const std::vector<Case> cases{
        {at("Europe/Berlin", 2025, 3, 14, 9, 30), -12, "2024-03-14 09:30"},
        {at("Europe/Berlin", 2024, 3, 31, 12, 0), -1, "2024-02-29 12:00"},
        {at("Europe/Berlin", 2025, 3, 31, 12, 0), -1, "2025-02-28 12:00"},
        // Summer time now, winter time a year back: same wall clock, different offset.
        {at("Europe/Berlin", 2025, 7, 1, 8, 0), -6, "2025-01-01 08:00"},
        // 02:30 on 2024-03-31 does not exist in Berlin: it moves past the gap.
        {at("Europe/Berlin", 2025, 3, 31, 2, 30), -12, "2024-03-31 03:30"},
    };
    for (const auto &c : cases) {
        // The optional is dereferenced directly because every moment in the table is an ordinary
        // date that must give a result.
        EXPECT_EQ(wall(*berlin.addingMonths(c.from, c.months), "Europe/Berlin"), c.expected);
    }
    // Not-a-number has no calendar date, so the result is an empty optional rather than some
    // default moment.
    EXPECT_FALSE(berlin.addingMonths(std::nan(""), -12).has_value());
    // Fractions of a second survive.
    const Date fractional = at("Europe/Berlin", 2025, 3, 14, 9, 30) + 0.25;
    // The whole-second result is subtracted, which leaves just the fraction. 0.25 has an exact
    // binary form, so it is not blurred by rounding.
    EXPECT_DOUBLE_EQ(*berlin.addingMonths(fractional, -12) - at("Europe/Berlin", 2024, 3, 14, 9, 30), 0.25);
}

TEST(AnalyticsCalendar, HourlyTrendRunsFromTheSameHourYesterday)
{
    const auto calendar = calendarIn("Europe/Berlin");
    // At 14:37 the current hour began at 14:00. With 24 buckets the first one starts 23 hours
    // before that, at 15:00 the day before.
    const auto frames = calendar.trendFrames(UsageTrendPeriod::hourly, at("Europe/Berlin", 2025, 3, 9, 14, 37));
    ASSERT_EQ(frames.size(), 24u);
    EXPECT_EQ(wall(frames.front().start, "Europe/Berlin"), "2025-03-08 15:00");
    EXPECT_EQ(wall(frames.back().start, "Europe/Berlin"), "2025-03-09 14:00");
    // The current hour is a full bucket, so its end lies later than the moment asked about.
    EXPECT_EQ(wall(frames.back().end, "Europe/Berlin"), "2025-03-09 15:00");
    EXPECT_EQ(frames.back().label, "14:00");
    // Berlin is one hour ahead of UTC on this date, so the bucket labelled 14:00 has an id of
    // 13:00Z.
    EXPECT_EQ(frames.back().id, "2025-03-09T13:00:00Z");
    expectContiguous(frames);
}

TEST(AnalyticsCalendar, AutumnChangeGivesTwoHourlyBucketsWithOneLabel)
{
    const auto calendar = calendarIn("Europe/Berlin");
    // 2024-10-27: 03:00 summer time goes back to 02:00 winter time.
    const auto frames = calendar.trendFrames(UsageTrendPeriod::hourly, utc(2024, 10, 27, 5, 10));
    // Counts neighbouring buckets with the same label. The hours starting at 00:00 and 01:00 UTC
    // both read 02:00 in Berlin, once in summer time and once in winter time.
    int repeats = 0;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        if (frames[i].label == frames[i + 1].label) {
            ++repeats;
            EXPECT_EQ(frames[i].label, "02:00");
            // Ids are written in UTC and so stay distinct when labels repeat. Code that needs to
            // tell buckets apart must use the id.
            EXPECT_NE(frames[i].id, frames[i + 1].id);
        }
    }
    // Exactly one pair: zero would mean the repeated hour was merged or skipped, more would mean
    // buckets were doubled.
    EXPECT_EQ(repeats, 1);
    expectContiguous(frames);
}

TEST(AnalyticsCalendar, DailyTrendHas365CalendarDays)
{
    struct Case {
        const char *zone;
        Date now;
        QString first, last;
    };
    const std::vector<Case> cases{
        {"UTC", utc(2025, 3, 9, 14), "2024-03-10 00:00", "2025-03-09 00:00"},
        // Leap year: 364 days back from 2024-12-31 is 2024-01-02.
        {"UTC", utc(2024, 12, 31, 23, 59), "2024-01-02 00:00", "2024-12-31 00:00"},
        // Across both changes of a year in Berlin, every day still starts at midnight.
        {"Europe/Berlin", at("Europe/Berlin", 2025, 6, 1, 12), "2024-06-02 00:00", "2025-06-01 00:00"},
    };
    for (const auto &c : cases) {
        const auto frames = calendarIn(c.zone).trendFrames(UsageTrendPeriod::daily, c.now);
        ASSERT_EQ(frames.size(), 365u);
        EXPECT_EQ(wall(frames.front().start, c.zone), c.first);
        EXPECT_EQ(wall(frames.back().start, c.zone), c.last);
        // The last day must still be open at the moment asked about, even at 23:59 on the final
        // day of the year.
        EXPECT_GT(frames.back().end, c.now);
        expectContiguous(frames);
        for (const auto &frame : frames) {
            // Stepping by a fixed 24 hours would drift to 23:00 or 01:00 after a clock change,
            // which this line would catch.
            EXPECT_TRUE(wall(frame.start, c.zone).endsWith("00:00")) << frame.id.toStdString();
        }
    }
}

TEST(AnalyticsCalendar, DaysWhoseMidnightIsSkippedKeepTheirOwnBucket)
{
    // In Santiago 2024-09-08 begins at 01:00. On that very day the daily
    // series must still give every other day its midnight start.
    const char *zone = "America/Santiago";
    const auto calendar = calendarIn(zone, Qt::Sunday, "es_CL");
    const auto frames = calendar.trendFrames(UsageTrendPeriod::daily, at(zone, 2024, 9, 8, 1, 30));
    ASSERT_EQ(frames.size(), 365u);
    EXPECT_EQ(wall(frames.back().start, zone), "2024-09-08 01:00");
    // The day starts at 01:00 and ends at the next midnight, so it lasts 23 hours.
    EXPECT_EQ(frames.back().end - frames.back().start, 23 * 3600.0);
    // Index 364 is the current day, so 363 and 362 are the two days before it. Counting back from
    // a 01:00 start must not carry that hour into them.
    EXPECT_EQ(wall(frames[363].start, zone), "2024-09-07 00:00");
    EXPECT_EQ(frames[363].end - frames[363].start, 24 * 3600.0);
    EXPECT_EQ(wall(frames[362].start, zone), "2024-09-06 00:00");
    expectContiguous(frames);

    // Series that merely pass over that day.
    for (const auto period : {UsageTrendPeriod::daily, UsageTrendPeriod::weekly, UsageTrendPeriod::monthly}) {
        // From 2 October all three periods reach back over 8 September, so the shortened day falls
        // inside a daily, a weekly and a monthly bucket.
        const auto later = calendar.trendFrames(period, at(zone, 2024, 10, 2, 12));
        EXPECT_EQ(later.size(), static_cast<size_t>(AnalyticsCalendar::bucketCount(period)));
        expectContiguous(later);
    }
}

TEST(AnalyticsCalendar, WeeklyTrendEndsOnTheCurrentWeek)
{
    // Sunday 2025-03-09 with Monday first.
    const auto frames = calendarIn("UTC").trendFrames(UsageTrendPeriod::weekly, utc(2025, 3, 9, 18));
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(wall(frames.back().start, "UTC"), "2025-03-03 00:00");
    // Twelve weeks including the current one: 3 March less 11 weeks, or 77 days, is 16 December.
    EXPECT_EQ(wall(frames.front().start, "UTC"), "2024-12-16 00:00");
    for (const auto &frame : frames) {
        EXPECT_EQ(dateTimeFromDate(frame.start).date().dayOfWeek(), Qt::Monday);
    }
    expectContiguous(frames);

    // Early January: no gap at the turn of the year.
    const auto january = calendarIn("UTC").trendFrames(UsageTrendPeriod::weekly, utc(2027, 1, 2));
    EXPECT_EQ(wall(january.back().start, "UTC"), "2026-12-28 00:00");
    // The label is taken from the start of the week, so a week that holds 2 January is still
    // labelled with its December day.
    EXPECT_EQ(labels(january).back(), "Dec 28");
    expectContiguous(january);
}

TEST(AnalyticsCalendar, MonthlyLabelsFollowTheLocale)
{
    const Date now = utc(2025, 3, 20, 10);
    const auto english = calendarIn("UTC").trendFrames(UsageTrendPeriod::monthly, now);
    ASSERT_EQ(english.size(), 12u);
    EXPECT_EQ(english.front().label, "Apr 24");
    EXPECT_EQ(english.back().label, "Mar 25");
    EXPECT_EQ(english.front().id, "2024-04-01T00:00:00Z");
    // The end is exclusive: the March bucket stops where April begins.
    EXPECT_EQ(wall(english.back().end, "UTC"), "2025-04-01 00:00");
    expectContiguous(english);

    const auto german = calendarIn("UTC", Qt::Monday, "de_DE").trendFrames(UsageTrendPeriod::monthly, now);
    EXPECT_EQ(german.back().label, "März 25");
    // Changing the locale alters the label but not the id, so ids can be compared across
    // languages.
    EXPECT_EQ(german.back().id, english.back().id);
}

TEST(AnalyticsCalendar, IdsAreUtcWhateverTheZone)
{
    const auto frames = calendarIn("Asia/Tokyo").trendFrames(UsageTrendPeriod::daily, at("Asia/Tokyo", 2025, 3, 10, 9));
    // Midnight in Tokyo is 15:00 UTC the day before.
    EXPECT_EQ(frames.back().id, "2025-03-09T15:00:00Z");
    // The label shows the local day, the 10th, although the id of the same bucket carries the 9th.
    EXPECT_EQ(frames.back().label, "Mar 10");
}

TEST(AnalyticsCalendar, MomentsNoCalendarCanShowGiveNoCrash)
{
    const auto calendar = calendarIn("Europe/Berlin");
    // The finite 1e300 stands beside the infinities because a check for non-finite values alone
    // would let it through, although it is far beyond any date.
    for (const Date moment : std::vector<Date>{std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        // The anchors below have no defined value for such moments, so their results are dropped
        // and returning normally is all that is asked of them.
        EXPECT_FALSE(calendar.addingMonths(moment, -12).has_value());
        (void)calendar.dayStart(moment);
        (void)calendar.weekStart(moment);
        (void)calendar.monthStart(moment);
        (void)calendar.hourStart(moment);
        for (const auto period : usageTrendPeriodAllCases()) {
            // The series keeps its full length even here, so callers can rely on bucketCount for
            // any input.
            EXPECT_EQ(calendar.trendFrames(period, moment).size(),
                      static_cast<size_t>(AnalyticsCalendar::bucketCount(period)));
        }
    }
}
