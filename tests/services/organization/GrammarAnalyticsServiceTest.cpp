/*
 * Drives a GrammarAnalyticsService through its public calls and checks what comes back as a
 * dashboard snapshot, a trend or an event list. Events are built by grammar() and passed to
 * record(), and the figures are then asked for at the fixture's clock. GrammarFixture keeps the
 * key-value store and the clock outside the service, so a test can plant bytes before opening it
 * or look at the keys afterwards. The last test uses the file-backed store and a fixed clock
 * instead, to see events survive a second open.
 */
#include "AnalyticsFixtures.h"

#include "platform/foundation/UserDefaults.h"
#include "services/organization/GrammarAnalyticsService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kKey = GrammarAnalyticsService::kStorageKey;
using Action = GrammarSuggestionAction;

// Takes the application name before the bundle id, while the GrammarUsageEvent constructor wants
// the bundle id first; the swap happens here. The trailing 5 is the word count.
GrammarUsageEvent grammar(Date timestamp, Action action, QString language = "en",
                          std::optional<QString> app = std::nullopt, std::optional<QString> bundle = std::nullopt)
{
    return GrammarUsageEvent(timestamp, action, std::move(language), std::move(bundle), std::move(app), 5);
}

struct GrammarFixture {
    GrammarFixture()
        : defaults(std::make_shared<InMemoryUserDefaults>())
    {
    }

    // The clock lambda keeps a pointer to the fixture, so the fixture must outlive the store and
    // must not be moved. Retention is 12 months and weeks start on Monday.
    std::unique_ptr<GrammarAnalyticsService> open()
    {
        return std::make_unique<GrammarAnalyticsService>(defaults, kKey, 12, calendarIn("UTC", Qt::Monday),
                                                         [this] { return now; });
    }

    std::shared_ptr<InMemoryUserDefaults> defaults;
    // Wednesday.
    Date now = utc(2025, 3, 12, 14, 37);
};

} // namespace

TEST(GrammarAnalyticsService, EmptyStore)
{
    GrammarFixture fixture;
    auto store = fixture.open();
    EXPECT_EQ(store->dashboardSnapshot(fixture.now), GrammarDashboardSnapshot::empty());
    // Without events the trend still has its 12 weekly buckets, with the four counters at zero.
    const auto weekly = store->trend(UsageTrendPeriod::weekly, fixture.now);
    ASSERT_EQ(weekly.size(), 12u);
    for (const auto &bucket : weekly) {
        EXPECT_EQ(bucket.shown + bucket.applied + bucket.skipped + bucket.replacementFailures, 0);
    }
}

TEST(GrammarAnalyticsService, RankingsCountShownAndAppliedButListEveryKey)
{
    GrammarFixture fixture;
    auto store = fixture.open();
    // 14:36 on the same day, so the events fall into today and this week while still lying before
    // now.
    const Date t = fixture.now - 60;
    const auto add = [&](const QString &language, Action action, int count, std::optional<QString> app = std::nullopt,
                         std::optional<QString> bundle = std::nullopt) {
        for (int i = 0; i < count; ++i) {
            store->record(grammar(t, action, language, app, bundle));
        }
    };
    add("en", Action::shown, 4, QString("Mail"));
    add("en", Action::applied, 1, QString("Mail"));
    // An empty application name counts as missing, so the bundle id becomes the listed name.
    add("de", Action::shown, 4, QString(""), QString("org.example.chat"));
    add("de", Action::applied, 3, QString(""), QString("org.example.chat"));
    add("fr", Action::shown, 6);
    add("it", Action::skipped, 3);
    add("", Action::replacementFailed, 2);
    // Codes are compared with their case, so this does not add to "en".
    add("EN", Action::shown, 1);

    const auto snapshot = store->dashboardSnapshot(fixture.now);
    // The shown count ranks first: fr with 6 leads de, although de has 4 + 3 = 7 in total. On the
    // tie at 4 shown, de with 3 applied comes before en with 1.
    std::vector<GrammarLanguageUsage> expectedLanguages{
        {"fr", 6, 0}, {"de", 4, 3}, {"en", 4, 1}, {"EN", 1, 0}, {"it", 0, 0}};
    // "unknown" (0 and 0, first seen after "it") is the sixth and left out.
    EXPECT_EQ(snapshot.topLanguages, expectedLanguages);

    // fr and EN were recorded without an application, so "Unknown" collects 6 + 1 = 7 shown.
    std::vector<GrammarApplicationUsage> expectedApps{{"Unknown", 7, 0}, {"org.example.chat", 4, 3}, {"Mail", 4, 1}};
    EXPECT_EQ(snapshot.topApplications, expectedApps);

    // The windows count every action; failures only as failures.
    EXPECT_EQ(snapshot.today, (GrammarUsageSummary{15, 4, 3, 2}));
    // Shown is 4 + 4 + 6 + 1 = 15 and applied is 1 + 3 = 4. The events share one timestamp, so the
    // week gives the same totals as the day.
    EXPECT_EQ(snapshot.thisWeek, snapshot.today);
}

TEST(GrammarAnalyticsService, UnknownLanguageIsListed)
{
    GrammarFixture fixture;
    auto store = fixture.open();
    // A failure adds to neither ranking column, yet its language and application still get an
    // entry with two zeros.
    store->record(grammar(fixture.now - 1, Action::replacementFailed, ""));
    const auto snapshot = store->dashboardSnapshot(fixture.now);
    EXPECT_EQ(snapshot.topLanguages, (std::vector<GrammarLanguageUsage>{{"unknown", 0, 0}}));
    EXPECT_EQ(snapshot.topApplications, (std::vector<GrammarApplicationUsage>{{"Unknown", 0, 0}}));
    EXPECT_EQ(snapshot.today.replacementFailures, 1);

    // A code spelt "unknown" and an application called "Unknown" share those entries.
    store->record(grammar(fixture.now - 1, Action::shown, "unknown", QString("Unknown")));
    EXPECT_EQ(store->dashboardSnapshot(fixture.now).topLanguages,
              (std::vector<GrammarLanguageUsage>{{"unknown", 1, 0}}));
    EXPECT_EQ(store->dashboardSnapshot(fixture.now).topApplications,
              (std::vector<GrammarApplicationUsage>{{"Unknown", 1, 0}}));
}

// Snapshot windows end just before now, while a trend bucket runs to the end of its hour or month.
// The event at exactly 14:37:00 and the one 30 seconds later therefore miss the windows but land
// in the 14:00 bucket.
TEST(GrammarAnalyticsService, LastActionAtAndWindows)
{
    GrammarFixture fixture;
    auto store = fixture.open();
    store->record(grammar(utc(2025, 3, 10), Action::shown));             // week start
    store->record(grammar(utc(2025, 3, 1), Action::applied));            // month start
    store->record(grammar(utc(2025, 2, 28, 23, 59, 59), Action::shown)); // last month
    store->record(grammar(fixture.now, Action::skipped));                // exactly now
    store->record(grammar(fixture.now + 30, Action::replacementFailed)); // later, same hour
    const auto snapshot = store->dashboardSnapshot(fixture.now);
    // The latest timestamp counts here even though it lies after now.
    EXPECT_EQ(snapshot.lastActionAt, fixture.now + 30);
    EXPECT_EQ(snapshot.today, GrammarUsageSummary::zero());
    EXPECT_EQ(snapshot.thisWeek, (GrammarUsageSummary{1, 0, 0, 0}));
    EXPECT_EQ(snapshot.thisMonth, (GrammarUsageSummary{1, 1, 0, 0}));

    const auto hourly = store->trend(UsageTrendPeriod::hourly, fixture.now);
    EXPECT_EQ(hourly.back().skipped, 1);
    EXPECT_EQ(hourly.back().replacementFailures, 1);
    const auto monthly = store->trend(UsageTrendPeriod::monthly, fixture.now);
    // March holds one of each action: shown on the 10th, applied on the 1st, and the other two on
    // the 12th.
    EXPECT_EQ(monthly.back(), (GrammarUsageBucket{"2025-03-01T00:00:00Z", "Mar 25", utc(2025, 3, 1), 1, 1, 1, 1}));
    // Index 11 is March, so index 10 is February, with the event from its last second.
    EXPECT_EQ(monthly[10].shown, 1);
}

TEST(GrammarAnalyticsService, StoredListWithWrongCaseActionLoadsEmptyAndIsKeptAside)
{
    GrammarFixture fixture;
    const QByteArray bytes =
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"action":"Applied","languageCode":"en","wordCount":1}])";
    // Stored actions begin with a small letter, so "Applied" matches none of them and the list
    // cannot be read. The bytes must be in place before open(), which loads them.
    fixture.defaults->setData(kKey, bytes);
    auto store = fixture.open();
    EXPECT_TRUE(store->events().empty());
    // The first write after a failed load copies the old bytes to a key of their own before
    // replacing them.
    store->record(grammar(fixture.now - 1, Action::applied));
    EXPECT_EQ(GrammarAnalyticsService::loadEvents(*fixture.defaults, kKey), store->events());
    const QStringList aside = fixture.defaults->keys().filter(kKey + ".unreadable.");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fixture.defaults->data(aside.front()), bytes);
}

TEST(GrammarAnalyticsService, RetentionAndRestartOfTheRealStore)
{
    ScopedXdgEnvironment xdg;
    const Date now = utc(2025, 3, 12, 9);
    std::vector<GrammarUsageEvent> written;
    {
        GrammarAnalyticsService store(std::make_shared<FileUserDefaults>(), kKey, 12, calendarIn("UTC"),
                                      [now] { return now; });
        store.record(grammar(utc(2024, 3, 12, 9), Action::shown, "de", QString("Mail"))); // at the cut-off
        // Twelve months before now is 12 March 2024 09:00:00. The event at that second stays and
        // this one, a second earlier, is dropped, which leaves two.
        store.record(grammar(utc(2024, 3, 12, 8, 59, 59), Action::shown, "de"));          // just older
        store.record(grammar(now - 5, Action::applied, "", std::nullopt, QString("org.x")));
        // Copied out because the store is destroyed at the end of the block; the second one has to
        // load the events from what was saved.
        written = store.events();
    }
    ASSERT_EQ(written.size(), 2u);
    GrammarAnalyticsService reopened(std::make_shared<FileUserDefaults>(), kKey, 12, calendarIn("UTC"),
                                     [now] { return now; });
    EXPECT_EQ(reopened.events(), written);
}
