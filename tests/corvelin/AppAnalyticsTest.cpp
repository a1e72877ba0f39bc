/*
 * Checks that analytics events reach the registered sinks, in order and with the right timestamp.
 * A recording sink keeps what it receives and can run a callback, which the tests use to note the
 * call order or to call back into the dispatcher. The last test looks at the process-wide
 * instance, the others build their own.
 */
#include "corvelin/AppAnalytics.h"
#include "corvelin/CorvelinPrinters.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace corvelin;

namespace {

class RecordingAnalyticsSink : public AnalyticsSink {
public:
    void track(const AnalyticsEvent &event) override
    {
        {
            std::lock_guard guard(lock);
            events.push_back(event);
        }
        // The callback runs after the lock is released. It may track another event that comes back
        // to this sink on the same thread, and locking the non-recursive mutex twice would break
        // that.
        if (onTrack) {
            onTrack(event);
        }
    }
    std::vector<AnalyticsEvent> received() const
    {
        std::lock_guard guard(lock);
        return events;
    }
    std::function<void(const AnalyticsEvent &)> onTrack;

private:
    mutable std::mutex lock;
    std::vector<AnalyticsEvent> events;
};

TEST(AppAnalytics, ScreenAndTrackStampNowAndReachSinksInOrder)
{
    std::vector<int> order;
    auto first = std::make_shared<RecordingAnalyticsSink>();
    auto second = std::make_shared<RecordingAnalyticsSink>();
    first->onTrack = [&](const AnalyticsEvent &) { order.push_back(1); };
    second->onTrack = [&](const AnalyticsEvent &) { order.push_back(2); };
    // One sink comes in through the constructor and one through registration, so the order covers
    // both ways.
    AppAnalytics analytics({first});
    analytics.registerSink(second);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    analytics.screen("menu_bar", emptyMetadata());
    analytics.track("dictation_inserted", AnalyticsEventKind::action, Metadata{{"words", 12}});
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // Both sinks get the first event before either gets the second, hence 1, 2, 1, 2 and not 1, 1,
    // 2, 2.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
    const auto events = second->received();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name(), "menu_bar");
    EXPECT_EQ(toRaw(events[0].kind()), "screen");
    EXPECT_TRUE(events[0].properties().isEmpty());
    EXPECT_EQ(events[1].kind(), AnalyticsEventKind::action);
    EXPECT_EQ(events[1].properties().value("words"), TelemetryValue(12));
    for (const auto &event : events) {
        EXPECT_LE(before, event.timestamp());
        EXPECT_GE(after, event.timestamp());
    }
    EXPECT_EQ(first->received(), events);
}

TEST(AppAnalytics, BuiltEventsKeepTheirTimestampAndNoSinksIsFine)
{
    const AnalyticsEvent event("upgrade", AnalyticsEventKind::conversion, Metadata{{"plan", "team"}},
                               QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    AppAnalytics empty;
    empty.track(event);

    auto sink = std::make_shared<RecordingAnalyticsSink>();
    AppAnalytics analytics({sink});
    analytics.track(event);
    ASSERT_EQ(sink->received().size(), 1u);
    EXPECT_EQ(sink->received().front(), event);
}

TEST(AppAnalytics, SinkMayTrackFromInsideTrack)
{
    AppAnalytics analytics;
    auto late = std::make_shared<RecordingAnalyticsSink>();
    auto sink = std::make_shared<RecordingAnalyticsSink>();
    sink->onTrack = [&](const AnalyticsEvent &event) {
        // The inner event comes back to this same callback, so without the name check it would
        // recurse without end.
        if (event.name() == "outer") {
            analytics.registerSink(late);
            analytics.track("inner", AnalyticsEventKind::state, {});
        }
    };
    analytics.registerSink(sink);
    analytics.track("outer", AnalyticsEventKind::state, {});
    // The first sink sees outer and inner. The late one was registered while outer was being
    // dispatched and sees only inner.
    ASSERT_EQ(sink->received().size(), 2u);
    ASSERT_EQ(late->received().size(), 1u);
    EXPECT_EQ(late->received().front().name(), "inner");
}

TEST(AppAnalytics, SharedDispatcherIsOneInstanceAcrossThreads)
{
    // Sized up front so that each thread writes its own element and no lock is needed.
    std::vector<AppAnalytics *> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&seen, t] { seen[t] = &AppAnalytics::shared(); });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (AppAnalytics *dispatcher : seen) {
        EXPECT_EQ(dispatcher, &AppAnalytics::shared());
    }
    // The instance lives as long as the process, so a test in this program that registers a sink
    // on it would break this check.
    EXPECT_TRUE(AppAnalytics::shared().sinks().sinks().empty());
}

} // namespace
