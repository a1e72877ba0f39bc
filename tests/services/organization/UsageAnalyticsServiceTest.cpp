/*
 * Checks the usage store from recorded or planted events through to snapshots, trends and stored
 * bytes. A test usually moves the clock in UsageFixture, calls record() or refreshRetention(), and
 * compares the list in memory with the one decoded from the defaults. Because clock and defaults
 * belong to the fixture, a store can be opened again over the same data, and bytes can be planted
 * before it opens. Calendar cases use fixed zones and dates, so window starts and cut-offs can be
 * worked out by hand. A few tests use the file-backed defaults, or a version that refuses certain
 * writes, in place of the in-memory one.
 */
#include "AnalyticsFixtures.h"

#include "platform/foundation/UserDefaults.h"
#include "services/organization/UsageAnalyticsService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kKey = UsageAnalyticsService::kStorageKey;

// Application name and bundle id are swapped on the way to the constructor, which wants the bundle
// id first. The bundle id comes last here because few tests set it.
UsageEvent usage(Date timestamp, std::optional<qint64> slot = std::nullopt, std::optional<QString> app = std::nullopt,
                 qint64 words = 10, double minutes = 1.0, std::optional<QString> bundle = std::nullopt)
{
    return UsageEvent(timestamp, slot, std::move(bundle), std::move(app), words, minutes);
}

// A writable store whose clock the test moves.
struct UsageFixture {
    // The default start is a Wednesday afternoon, well away from the start of an hour, day, week
    // or month. When another zone is passed, the start should be given to match, since it is not
    // derived from the zone.
    explicit UsageFixture(const char *zone = "Europe/Berlin", Date start = at("Europe/Berlin", 2025, 3, 12, 14, 37))
        : defaults(std::make_shared<InMemoryUserDefaults>())
        , zone(zone)
        , now(start)
    {
    }

    // May be called more than once: a later store loads what an earlier one left in the same
    // defaults. The clock lambda points at this fixture, so the fixture must outlive the stores
    // and must not be moved.
    std::unique_ptr<UsageAnalyticsService> open()
    {
        return std::make_unique<UsageAnalyticsService>(defaults, kKey, 12, calendarIn(zone, Qt::Monday),
                                                       [this] { return now; });
    }

    // Decodes the saved list afresh, without going through an open store. Comparing it with
    // events() shows whether a change in memory was also written.
    std::vector<UsageEvent> stored() const { return UsageAnalyticsService::loadEvents(*defaults, kKey); }

    std::shared_ptr<InMemoryUserDefaults> defaults;
    // Only the pointer is kept, so the text must live as long as the fixture; string literals do.
    const char *zone;
    // Read through the lambda when the store asks for the time, so assigning to it moves the clock
    // of a store that is already open.
    Date now;
};

} // namespace

TEST(UsageAnalyticsService, EmptyStore)
{
    UsageFixture fixture;
    auto store = fixture.open();
    EXPECT_EQ(store->dashboardSnapshot(fixture.now), UsageDashboardSnapshot::empty());
    EXPECT_FALSE(store->mostRecentEvent().has_value());
    EXPECT_EQ(store->retentionMonths(), 12);
    const auto daily = store->trend(UsageTrendPeriod::daily, fixture.now);
    // The daily trend has 365 buckets whether or not there are events. Index 364 is therefore
    // today and 363 yesterday, which later tests rely on.
    ASSERT_EQ(daily.size(), 365u);
    for (const auto &bucket : daily) {
        EXPECT_EQ(bucket.recordings, 0);
    }
    // Nothing was written by merely opening an empty store.
    EXPECT_FALSE(fixture.defaults->data(kKey).has_value());
}

// A window includes its first instant and excludes now. One event per case is placed on or just
// before a boundary, and the flags say which of the four windows must count it.
TEST(UsageAnalyticsService, SnapshotWindowsAreHalfOpenAtEachAnchor)
{
    // Wednesday 2025-03-12 14:37 in Berlin, Monday first.
    UsageFixture fixture;
    const char *z = "Europe/Berlin";
    const Date now = fixture.now;
    // The four flags follow the order hour, day, week, month. A window that starts earlier also
    // covers the later ones, so a row never goes from true back to false.
    struct Case {
        const char *name;
        Date timestamp;
        bool hour, day, week, month;
    };
    const std::vector<Case> cases{
        {"at hour start", at(z, 2025, 3, 12, 14), true, true, true, true},
        {"just before hour", at(z, 2025, 3, 12, 13, 59, 59), false, true, true, true},
        {"at midnight", at(z, 2025, 3, 12), false, true, true, true},
        {"at week start", at(z, 2025, 3, 10), false, false, true, true},
        {"just before week", at(z, 2025, 3, 9, 23, 59, 59), false, false, false, true},
        {"at month start", at(z, 2025, 3, 1), false, false, false, true},
        {"last month", at(z, 2025, 2, 28, 23, 59, 59), false, false, false, false},
        {"exactly now", now, false, false, false, false},
        {"in the future", now + 600, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store per case keeps the expected counts at 0 or 1 and stops one boundary event
        // from hiding an error in another.
        UsageFixture single;
        auto store = single.open();
        store->record(usage(c.timestamp, 2, QString("Editor"), 8, 0.5));
        const auto snapshot = store->dashboardSnapshot(now);
        EXPECT_EQ(snapshot.thisHour.recordings, c.hour ? 1 : 0);
        EXPECT_EQ(snapshot.today.recordings, c.day ? 1 : 0);
        EXPECT_EQ(snapshot.thisWeek.recordings, c.week ? 1 : 0);
        EXPECT_EQ(snapshot.thisMonth.recordings, c.month ? 1 : 0);
        // Windowless figures count every retained event, now and future ones included.
        EXPECT_EQ(snapshot.averageWordsPerRecording, 8.0);
        // Slots are numbered from 1 and the vector from 0, so slot 2 is found at index 1.
        EXPECT_EQ(snapshot.slotUsage[1].recordings, 1);
        ASSERT_EQ(snapshot.topApplications.size(), 1u);
    }
}

// Covers the totals, the five-entry ranking and the rule for naming an application, then the range
// of slots that count.
TEST(UsageAnalyticsService, SummariesAverageTopApplicationsAndSlots)
{
    UsageFixture fixture;
    auto store = fixture.open();
    const Date t = fixture.now - 60;
    // Records without a slot and with half a minute each, so the expected minutes are half the
    // number of recordings.
    const auto many = [&](const QString &app, int count, qint64 words) {
        for (int i = 0; i < count; ++i) {
            store->record(usage(t, std::nullopt, app, words, 0.5));
        }
    };
    many("A", 3, 3);  // 3 recordings, 9 words
    many("B", 3, 13); // 3 recordings, 39 words
    many("C", 5, 0);
    many("D", 1, 1);
    many("E", 1, 2);
    many("F", 1, 3);
    // The ranking goes by recordings, then by words. C leads with 5; B and A tie at 3 and are
    // split by 39 against 9 words; F, E and D tie at 1 with 3, 2 and 1 words, and D falls out as
    // the sixth.
    auto snapshot = store->dashboardSnapshot(fixture.now);
    std::vector<QString> names;
    for (const auto &entry : snapshot.topApplications) {
        names.push_back(entry.appName);
    }
    EXPECT_EQ(names, (std::vector<QString>{"C", "B", "A", "F", "E"}));
    EXPECT_EQ(snapshot.topApplications[1], (TopApplicationUsage{"B", 3, 39, 1.5}));
    // 3 + 3 + 5 + 1 + 1 + 1 = 14 recordings, and 14 times 0.5 gives 7 minutes. The words are 9 for
    // A, 39 for B and 1 + 2 + 3 = 6 for D, E and F.
    EXPECT_EQ(snapshot.today, (UsageSummary{14, 9 + 39 + 6, 7.0}));
    EXPECT_DOUBLE_EQ(snapshot.averageWordsPerRecording, 54.0 / 14);

    // Naming: an empty display name falls back to the bundle id; neither gives "Unknown".
    UsageFixture other;
    // A second store, so the six applications above do not push these names out of the ranking.
    // Both fixtures start at the same time, so t is valid for this one too.
    auto names2 = other.open();
    names2->record(usage(t, 0, QString(""), 1, 0, QString("org.example.mail")));
    names2->record(usage(t, 10, std::nullopt, 1, 0, std::nullopt));
    names2->record(usage(t, 9, std::nullopt, 1, 0, QString("")));
    snapshot = names2->dashboardSnapshot(other.now);
    ASSERT_EQ(snapshot.topApplications.size(), 2u);
    EXPECT_EQ(snapshot.topApplications[0].appName, "Unknown");
    // An absent bundle id and an empty one both end up here, which makes two recordings.
    EXPECT_EQ(snapshot.topApplications[0].recordings, 2);
    EXPECT_EQ(snapshot.topApplications[1].appName, "org.example.mail");
    // Grouping is by the name shown: an application called "Unknown" joins the
    // nameless ones, and a bundle id standing in for a name joins that name.
    names2->record(usage(t, std::nullopt, QString("Unknown"), 1, 0));
    names2->record(usage(t, std::nullopt, QString("org.example.mail"), 1, 0, QString("org.example.other")));
    // One more recording has joined each group: "Unknown" goes from 2 to 3 and "org.example.mail"
    // from 1 to 2, although the new event has a different bundle id.
    EXPECT_EQ(names2->dashboardSnapshot(other.now).topApplications,
              (std::vector<TopApplicationUsage>{{"Unknown", 3, 3, 0}, {"org.example.mail", 2, 2, 0}}));
    snapshot = names2->dashboardSnapshot(other.now);
    // Slots 0 and 10 count nowhere; 9 does.
    ASSERT_EQ(snapshot.slotUsage.size(), 9u);
    // Summed over the whole vector, so a recording from slot 0 or 10 that was pushed into some
    // other slot would show up as well.
    qint64 slotted = 0;
    for (const auto &slot : snapshot.slotUsage) {
        slotted += slot.recordings;
    }
    EXPECT_EQ(slotted, 1);
    EXPECT_EQ(snapshot.slotUsage[8].recordings, 1);
}

// Adding two values at the limit of qint64 would overflow, which is undefined behaviour for signed
// integers. The sums have to stop at the limit, upwards for max and downwards for min.
TEST(UsageAnalyticsService, AbsurdStoredWordCountsPinEverySumInsteadOfOverflowing)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (const qint64 words : {max, min}) {
        SCOPED_TRACE(words);
        UsageFixture fixture;
        const UsageEvent first = usage(fixture.now - 60, 1, QString("Mail"), words);
        const UsageEvent second = usage(fixture.now - 30, 1, QString("Mail"), words);
        // Planted as stored text before opening, so the extreme values arrive through loading and
        // not through record().
        fixture.defaults->setData(kKey, json::compact(QJsonArray{first.toJson(), second.toJson()}));
        auto store = fixture.open();
        // Both events must have loaded; an unreadable list would leave the store empty and the
        // sums below would mean nothing.
        ASSERT_EQ(store->events().size(), 2u);

        const UsageDashboardSnapshot snapshot = store->dashboardSnapshot(fixture.now);
        EXPECT_EQ(snapshot.thisHour.words, words);
        EXPECT_EQ(snapshot.thisMonth.words, words);
        ASSERT_EQ(snapshot.topApplications.size(), 1u);
        EXPECT_EQ(snapshot.topApplications.front().words, words);
        // The average divides the pinned sum by 2, so it comes to half the limit although both
        // events hold the full value.
        EXPECT_DOUBLE_EQ(snapshot.averageWordsPerRecording, static_cast<double>(words) / 2);
        EXPECT_EQ(store->trend(UsageTrendPeriod::daily, fixture.now).back().words, words);
    }
}

// Both candidates have the same timestamp and differ in slot. An older event is recorded last, so
// picking the last one recorded would fail as well.
TEST(UsageAnalyticsService, MostRecentEventPrefersTheFirstRecordedOfATie)
{
    UsageFixture fixture;
    auto store = fixture.open();
    const UsageEvent first = usage(fixture.now - 10, 1);
    const UsageEvent second = usage(fixture.now - 10, 2);
    store->record(usage(fixture.now - 20));
    store->record(first);
    store->record(second);
    store->record(usage(fixture.now - 30));
    EXPECT_EQ(store->mostRecentEvent(), first);
}

TEST(UsageAnalyticsService, RetentionKeepsTwelveCalendarMonths)
{
    const char *z = "Europe/Berlin";
    UsageFixture fixture(z, at(z, 2025, 3, 12, 14, 37));
    // Twelve calendar months before the clock, at the same local time. An event at exactly this
    // instant is still kept.
    const Date cutOff = at(z, 2024, 3, 12, 14, 37);
    {
        // The block destroys the first store before the clock moves, so the expiry below has to
        // come from opening a new one.
        auto store = fixture.open();
        store->record(usage(cutOff));
        store->record(usage(cutOff + 1));
        store->record(usage(fixture.now));
    }
    ASSERT_EQ(fixture.stored().size(), 3u);

    // One second later the oldest expires: opening the store writes the shortened list.
    fixture.now += 1;
    // The cut-off has moved to cutOff + 1, so the event at cutOff goes and the one a second later
    // is now exactly on the limit.
    auto store = fixture.open();
    ASSERT_EQ(store->events().size(), 2u);
    EXPECT_EQ(fixture.stored(), store->events());

    // A refresh with nothing to drop writes nothing: a marker put in place of
    // the stored list is still there afterwards.
    fixture.defaults->setData(kKey, "marker");
    // The marker is not a valid list, but the refresh works from the events in memory and does not
    // read it back.
    store->refreshRetention();
    EXPECT_EQ(fixture.defaults->data(kKey), QByteArray("marker"));

    // Recording an already expired event appends, prunes it and writes the
    // list without it, although the list is the same as before.
    const auto before = store->events();
    // An hour too old on arrival. The write also replaces the marker, so stored() can decode the
    // list again.
    store->record(usage(cutOff - 3600));
    EXPECT_EQ(store->events(), before);
    EXPECT_EQ(fixture.stored(), before);

    // The same with one more second passed: the refresh drops and writes.
    fixture.now += 1;
    fixture.defaults->setData(kKey, "marker");
    // With the cut-off at cutOff + 2 the second event expires as well, leaving the one recorded at
    // the original now. Since something was dropped, the marker is overwritten this time.
    store->refreshRetention();
    ASSERT_EQ(store->events().size(), 1u);
    EXPECT_EQ(fixture.stored(), store->events());
}

TEST(UsageAnalyticsService, RetentionOnTheLastDayOfAMonth)
{
    // 31 March minus 12 months is 31 March; 29 Feb 2024 minus 12 months is 28 Feb 2023.
    UsageFixture fixture("UTC", utc(2024, 2, 29, 12));
    auto store = fixture.open();
    // Exactly at the shortened cut-off, 28 February 2023 12:00, so it is kept. The next event is
    // one second older and goes.
    store->record(usage(utc(2023, 2, 28, 12)));
    store->record(usage(utc(2023, 2, 28, 11, 59, 59)));
    ASSERT_EQ(store->events().size(), 1u);
    EXPECT_EQ(store->events().front().timestamp, utc(2023, 2, 28, 12));
}

// The word counts are powers of two, so a sum tells exactly which events were counted: 3 can only
// be 1 + 2, and 24 only 8 + 16.
TEST(UsageAnalyticsService, TrendsCountEventsInHalfOpenBuckets)
{
    UsageFixture fixture("UTC", utc(2025, 3, 12, 14, 37));
    auto store = fixture.open();
    store->record(usage(utc(2025, 3, 12, 14), std::nullopt, std::nullopt, 1));          // last hour, at its start
    store->record(usage(utc(2025, 3, 12, 14, 50), std::nullopt, std::nullopt, 2));      // after now, same hour
    store->record(usage(utc(2025, 3, 12, 15), std::nullopt, std::nullopt, 4));          // next hour: no bucket
    store->record(usage(utc(2025, 3, 11, 15), std::nullopt, std::nullopt, 8));          // first hourly bucket
    store->record(usage(utc(2025, 3, 11, 14, 59, 59), std::nullopt, std::nullopt, 16)); // before the first
    const auto hourly = store->trend(UsageTrendPeriod::hourly, fixture.now);
    // The 24 buckets run from 15:00 on 11 March to the hour that began at 14:00 on 12 March, the
    // hour containing now.
    ASSERT_EQ(hourly.size(), 24u);
    EXPECT_EQ(hourly.back().words, 3);
    EXPECT_EQ(hourly.back().recordings, 2);
    EXPECT_EQ(hourly.front().words, 8);
    EXPECT_EQ(hourly.back().label, "14:00");
    EXPECT_EQ(hourly.back().id, "2025-03-12T14:00:00Z");
    qint64 hourlyWords = 0;
    for (const auto &bucket : hourly) {
        hourlyWords += bucket.words;
    }
    // 1 + 2 from the last bucket and 8 from the first. The events with 4 and 16 words lie just
    // outside either end and must not be pulled into the nearest bucket.
    EXPECT_EQ(hourlyWords, 11);
    // The later event is in the hourly bucket but in no snapshot window.
    EXPECT_EQ(store->dashboardSnapshot(fixture.now).thisHour.words, 1);

    const auto daily = store->trend(UsageTrendPeriod::daily, fixture.now);
    // Today's bucket reaches to midnight, so it also takes the 15:00 event: 1 + 2 + 4 = 7.
    // Yesterday's holds 8 + 16 = 24, and the month holds all five, 31.
    EXPECT_EQ(daily.back().words, 7);
    EXPECT_EQ(daily[363].words, 24);
    const auto monthly = store->trend(UsageTrendPeriod::monthly, fixture.now);
    EXPECT_EQ(monthly.back().words, 31);
    EXPECT_EQ(monthly.back().label, "Mar 25");
}

// Four ways a stored list can fail to load: a missing field, a bad value, broken syntax and the
// wrong outer type. They must lead to the same result, an empty store whose old bytes are moved to
// another key at the first write.
TEST(UsageAnalyticsService, UnreadableStoredListIsKeptAsideBeforeItIsReplaced)
{
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"element without wordCount",
         R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"wordCount":1,"durationMinutes":0},)"
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FE","timestamp":2,"durationMinutes":0}])"},
        {"bad UUID", R"([{"id":"6F9619FF","timestamp":1,"wordCount":1,"durationMinutes":0}])"},
        {"bad syntax", R"([{"id":)"},
        {"not an array", R"({"events":[]})"},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        UsageFixture fixture;
        fixture.defaults->setData(kKey, bytes);
        auto store = fixture.open();
        // One bad element spoils the whole list: in the first case the element before it is valid,
        // yet it is not loaded either.
        EXPECT_TRUE(store->events().empty());
        EXPECT_FALSE(store->mostRecentEvent().has_value());
        // Opening alone changes nothing.
        EXPECT_EQ(fixture.defaults->data(kKey), bytes);

        const UsageEvent event = usage(fixture.now - 5);
        store->record(event);
        // The new list holds just the recorded event. Nothing from the unreadable text is mixed
        // into it.
        EXPECT_EQ(fixture.stored(), std::vector<UsageEvent>{event});
        QStringList aside = fixture.defaults->keys().filter(kKey + ".unreadable.");
        ASSERT_EQ(aside.size(), 1);
        // The copy is compared byte for byte, so even text with broken syntax has to be kept
        // unchanged.
        EXPECT_EQ(fixture.defaults->data(aside.front()), bytes);

        // Later writes do not copy anything aside again.
        store->record(usage(fixture.now - 4));
        // After the first write the main key holds a readable list, so a further copy would only
        // duplicate good data.
        EXPECT_EQ(fixture.defaults->keys().filter(".unreadable.").size(), 1);
    }
}

namespace {
// Refuses writes to one key only.
class RefusingKeyDefaults final : public UserDefaults {
public:
    // Compares by prefix, so a key is refused whatever follows after the given text.
    explicit RefusingKeyDefaults(QString refusedPrefix)
        : m_refusedPrefix(std::move(refusedPrefix))
    {
    }
    std::optional<QByteArray> data(const QString &key) const override { return m_inner.data(key); }
    bool setData(const QString &key, const QByteArray &value) override
    {
        // Reports false and stores nothing for a matching key; other writes reach the in-memory
        // store. The caller has to look at the result to notice the refusal.
        return key.startsWith(m_refusedPrefix) ? false : m_inner.setData(key, value);
    }
    void remove(const QString &key) override { m_inner.remove(key); }
    QStringList keys() const override { return m_inner.keys(); }

private:
    QString m_refusedPrefix;
    InMemoryUserDefaults m_inner;
};
} // namespace

// If the copy cannot be written, replacing the main value would destroy the only remaining text.
// The store has to give up the write and leave the old bytes where they are.
TEST(UsageAnalyticsService, UnreadableListIsNotReplacedWhenItCannotBeKeptAside)
{
    auto defaults = std::make_shared<RefusingKeyDefaults>(kKey + ".unreadable.");
    // Valid JSON and even an array, but its elements are numbers and not event objects, so the
    // list still counts as unreadable.
    const QByteArray bytes = "[1,2,3]";
    // The main key is shorter than the refused prefix, so this write goes through.
    defaults->setData(kKey, bytes);
    const Date now = utc(2025, 3, 12);
    UsageAnalyticsService store(defaults, kKey, 12, calendarIn("UTC"), [now] { return now; });
    store.record(usage(now - 1));
    EXPECT_EQ(defaults->data(kKey), bytes);
    // The event is still held in memory, although it has not been saved.
    EXPECT_EQ(store.events().size(), 1u);
}

// JSON has no notation for NaN or infinity, so such a value must be dealt with before the list is
// written. A bad duration becomes 0 and the event stays, while an event with a bad timestamp is
// left out.
TEST(UsageAnalyticsService, NonFiniteValuesCannotBlockLaterWrites)
{
    UsageFixture fixture;
    auto store = fixture.open();
    store->record(usage(fixture.now - 30, std::nullopt, std::nullopt, 5, std::nan("")));
    store->record(usage(fixture.now - 20, std::nullopt, std::nullopt, 5, INFINITY));
    // Without a usable time the event cannot be placed in any window or compared with the cut-off.
    // It is the one missing from the three stored below.
    store->record(usage(std::nan(""), std::nullopt, std::nullopt, 5, 1));
    store->record(usage(fixture.now - 10, std::nullopt, std::nullopt, 5, 2));
    const auto stored = fixture.stored();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].durationMinutes, 0);
    EXPECT_EQ(stored[1].durationMinutes, 0);
    EXPECT_EQ(stored[2].durationMinutes, 2);
    // The list in memory must hold the same corrected values, or the figures would change after
    // the next restart.
    EXPECT_EQ(stored, store->events());
}

TEST(UsageAnalyticsService, StoredBytesFollowEveryChangeOfTheList)
{
    // Out-of-order events make the retention drop events from the middle of
    // the list, not only from its head.
    UsageFixture fixture("UTC", utc(2025, 1, 15));
    // The first cut-off is 15 January 2024, so the six events below are all still young enough
    // when they are recorded.
    auto store = fixture.open();
    const std::vector<Date> times{utc(2024, 3, 1), utc(2024, 12, 1), utc(2024, 2, 1),
                                  utc(2025, 1, 1), utc(2024, 4, 1),  utc(2024, 1, 20)};
    for (const Date t : times) {
        // The quotation mark needs escaping in JSON and the check mark takes several bytes in
        // UTF-8, so text length and stored length differ.
        store->record(usage(t, 1, QString("Ed\"itor ✓"), 3, 0.1));
        EXPECT_EQ(fixture.stored(), store->events());
    }
    // The four steps drop events from different places: first those of 1 February and 20 January
    // 2024, then 1 March at the head, then 1 April, and last 1 December 2024 and 1 January 2025.
    for (const Date later : {utc(2025, 2, 10), utc(2025, 3, 15), utc(2025, 4, 2), utc(2026, 1, 2)}) {
        fixture.now = later;
        store->record(usage(later, std::nullopt, std::nullopt, 1, 0));
        EXPECT_EQ(fixture.stored(), store->events());
    }
    // The six original events have expired by now, and the four recorded in this loop remain.
    EXPECT_EQ(store->events().size(), 4u);
    // Compares the bytes with a fresh encoding of the whole list. A stray comma or other spacing
    // that decoding would forgive is caught here.
    EXPECT_EQ(*fixture.defaults->data(kKey),
              json::compact(json::encodeArray(store->events(), [](const UsageEvent &e) { return e.toJson(); })));
}

TEST(UsageAnalyticsService, RealStoreFileFollowsEveryChangeAndAValueChangedBehindItsBack)
{
    ScopedXdgEnvironment xdg;
    auto defaults = std::make_shared<FileUserDefaults>();
    // Encodes a complete list in one go, as the reference for what the store has left in the
    // defaults.
    const auto encodedList = [](const std::vector<UsageEvent> &events) {
        return json::compact(json::encodeArray(events, [](const UsageEvent &e) { return e.toJson(); }));
    };
    Date now = utc(2025, 2, 5);
    std::vector<UsageEvent> seeded;
    for (const Date t : {utc(2024, 1, 20), utc(2024, 3, 1), utc(2024, 2, 1), utc(2024, 12, 1)}) {
        // Comma and closing bracket also separate and end list elements in JSON. Inside a string
        // they must not be taken for that.
        seeded.push_back(usage(t, 2, QString("Ed,it]or"), 3, 0.1));
    }
    ASSERT_TRUE(defaults->setData(kKey, encodedList(seeded)));
    // The clock refers to the local variable, so the assignments in the loop below move the
    // store's time. Here the cut-off is 5 February 2024.
    UsageAnalyticsService store(defaults, kKey, 12, calendarIn("UTC"), [&now] { return now; });
    // Opening drops the first and the third (out of order), then one more goes later.
    EXPECT_EQ(store.eventCount(), 2u);
    EXPECT_EQ(*defaults->data(kKey), encodedList(store.events()));
    // The second step drops the event of 1 March 2024 and the others drop nothing. After three
    // records the store holds four events.
    for (const Date later : {utc(2025, 2, 10), utc(2025, 3, 15), utc(2025, 4, 2)}) {
        now = later;
        store.record(usage(later, std::nullopt, std::nullopt, 1, 0));
        EXPECT_EQ(*defaults->data(kKey), encodedList(store.events()));
    }

    // Another writer replaced the value: the next record writes the store's own list.
    ASSERT_TRUE(defaults->setData(kKey, encodedList({usage(now - 1)})));
    // The store writes from its own list and does not merge, so the single event planted from
    // outside disappears.
    store.record(usage(now, 1, QString("Mail"), 2, 0.5));
    EXPECT_EQ(*defaults->data(kKey), encodedList(store.events()));
    // The event of 1 December 2024, the three from the loop and this one.
    EXPECT_EQ(store.eventCount(), 5u);
    // A second record right after the overwrite checks that the following write also starts from
    // the right state.
    store.record(usage(now, 1, QString("Mail"), 2, 0.5));
    EXPECT_EQ(*defaults->data(kKey), encodedList(store.events()));
    EXPECT_EQ(store.eventCount(), 6u);
    EXPECT_TRUE(defaults->keys().filter(".unreadable.").isEmpty());
}

TEST(UsageAnalyticsService, EventsSurviveARestartOfTheRealStore)
{
    ScopedXdgEnvironment xdg;
    const Date now = utc(2025, 3, 12, 9);
    std::vector<UsageEvent> written;
    {
        // This store and its defaults are gone at the end of the block. The second pair is built
        // from scratch, so equality below depends on what was saved.
        UsageAnalyticsService store(std::make_shared<FileUserDefaults>(), kKey, 12, calendarIn("UTC"),
                                    [now] { return now; });
        store.record(usage(now - 100, 3, QString("Zoë's \"Editor\""), 12, 0.75, QString("org.example.editor")));
        // One third has no exact decimal form, so the comparison also checks that enough digits
        // are stored to get the same double back.
        store.record(usage(now - 50, std::nullopt, std::nullopt, 0, 1.0 / 3));
        written = store.events();
    }
    UsageAnalyticsService reopened(std::make_shared<FileUserDefaults>(), kKey, 12, calendarIn("UTC"),
                                   [now] { return now; });
    EXPECT_EQ(reopened.events(), written);
    EXPECT_EQ(reopened.dashboardSnapshot(now).today.recordings, 2);
}

TEST(UsageAnalyticsService, SantiagoMidnightGap)
{
    // Santiago skips 00:00–01:00 on the first Sunday of September.
    const char *z = "America/Santiago";
    UsageFixture fixture(z, at(z, 2024, 9, 8, 10));
    auto store = fixture.open();
    // Midnight does not exist on this day, so the day begins at 01:00. This event belongs to today
    // and the one a second before it, at 23:59:59, to yesterday.
    store->record(usage(at(z, 2024, 9, 8, 1), std::nullopt, std::nullopt, 1));          // the day's first instant
    store->record(usage(at(z, 2024, 9, 7, 23, 59, 59), std::nullopt, std::nullopt, 2)); // the day before
    const auto snapshot = store->dashboardSnapshot(fixture.now);
    EXPECT_EQ(snapshot.today.words, 1);
    const auto daily = store->trend(UsageTrendPeriod::daily, fixture.now);
    EXPECT_EQ(daily.back().words, 1);
    // The skipped hour must not shift the neighbouring bucket: yesterday's still ends where
    // today's begins.
    EXPECT_EQ(daily[363].words, 2);

    // A year later the cut-off 00:30 falls into the gap and moves to 01:30.
    UsageFixture later(z, at(z, 2025, 9, 8, 0, 30));
    auto retained = later.open();
    // Exactly at the moved cut-off, so it stays; the event one second earlier is dropped. Had the
    // cut-off come to rest at 01:00, the start of the day, both would remain.
    retained->record(usage(at(z, 2024, 9, 8, 1, 30)));
    retained->record(usage(at(z, 2024, 9, 8, 1, 29, 59)));
    ASSERT_EQ(retained->events().size(), 1u);
    EXPECT_EQ(retained->events().front().timestamp, at(z, 2024, 9, 8, 1, 30));
}

TEST(UsageAnalyticsService, StoredElementsAreWrittenBackInTheirOwnForm)
{
    // Readable but not as this store writes them: the next write must not carry
    // lower-case ids, nulls, unknown keys or white space along.
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"lower-case id",
         R"([{"durationMinutes":0.5,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","timestamp":1,"wordCount":1}])"},
        {"null optional",
         R"([{"durationMinutes":0.5,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","slotIndex":null,"timestamp":1,"wordCount":1}])"},
        {"unknown key",
         R"([{"durationMinutes":0.5,"extra":[1,2],"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"wordCount":1}])"},
        {"white space inside",
         R"([{"durationMinutes": 0.5,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"wordCount":1}])"},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The clock stands at 3, just after the stored timestamp 1 and the 2 recorded below, so
        // retention drops neither event.
        UsageFixture fixture("UTC", 3);
        fixture.defaults->setData(kKey, bytes);
        auto store = fixture.open();
        // These forms are tolerated on reading, unlike the unreadable lists tested earlier, so the
        // event loads and nothing is lost.
        ASSERT_EQ(store->events().size(), 1u);
        store->record(usage(2));
        // The old element has to be encoded again from its decoded values. Copying its original
        // text into the new list would make the bytes differ.
        EXPECT_EQ(*fixture.defaults->data(kKey),
                  json::compact(json::encodeArray(store->events(), [](const UsageEvent &e) { return e.toJson(); })));
    }
}
