/*
 * Builds the usage and grammar stores on a pool thread and hands them over through a shared
 * promise and future. The constructor marks the promise as started, so the future can be watched
 * or waited on before any loading has begun. start() launches the job, while usage() and grammar()
 * pass through waitUntilLoaded(), which launches it if need be and blocks until the result is
 * there. The facades keep a plain reference to their BackgroundAnalytics, so it must outlive them.
 */
#include "app/BackgroundAnalytics.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>

namespace quillane {

namespace {

class UsageFacade final : public UsageAnalyticsManaging {
public:
    explicit UsageFacade(BackgroundAnalytics &owner)
        : m_owner(owner)
    {
    }

    // Answers from the value given to the constructor, so unlike the calls below it neither starts
    // the loading nor waits for it.
    qint64 retentionMonths() const override { return m_owner.retentionMonths(); }
    void refreshRetention() override { m_owner.usage().refreshRetention(); }
    void record(const UsageEvent &event) override { m_owner.usage().record(event); }
    std::optional<UsageEvent> mostRecentEvent() const override { return m_owner.usage().mostRecentEvent(); }
    UsageDashboardSnapshot dashboardSnapshot(Date now) const override { return m_owner.usage().dashboardSnapshot(now); }
    std::vector<UsageBucket> trend(UsageTrendPeriod period, Date now) const override
    {
        return m_owner.usage().trend(period, now);
    }

private:
    BackgroundAnalytics &m_owner;
};

// Waits for both stores even though it reads one: the worker publishes them together.
class GrammarFacade final : public GrammarAnalyticsManaging {
public:
    explicit GrammarFacade(BackgroundAnalytics &owner)
        : m_owner(owner)
    {
    }

    qint64 retentionMonths() const override { return m_owner.retentionMonths(); }
    void refreshRetention() override { m_owner.grammar().refreshRetention(); }
    void record(const GrammarUsageEvent &event) override { m_owner.grammar().record(event); }
    GrammarDashboardSnapshot dashboardSnapshot(Date now) const override
    {
        return m_owner.grammar().dashboardSnapshot(now);
    }
    std::vector<GrammarUsageBucket> trend(UsageTrendPeriod period, Date now) const override
    {
        return m_owner.grammar().trend(period, now);
    }

private:
    BackgroundAnalytics &m_owner;
};

} // namespace

BackgroundAnalytics::BackgroundAnalytics(std::shared_ptr<UserDefaults> userDefaults, qint64 retentionMonths)
    : m_userDefaults(std::move(userDefaults))
    , m_retentionMonths(retentionMonths)
    // Read here, on the caller's thread, where the user's time zone and
    // locale are settled.
    , m_calendar(AnalyticsCalendar::current())
    , m_promise(std::make_shared<QPromise<std::shared_ptr<Stores>>>())
{
    m_future = m_promise->future();
    m_promise->start();
}

BackgroundAnalytics::~BackgroundAnalytics()
{
    // The worker writes the stores' pruned lists; let it finish before the
    // storage it writes to goes away. Never started, nothing runs.
    m_loading.waitForFinished();
}

void BackgroundAnalytics::start() const
{
    std::call_once(m_started, [this] {
        // The job captures copies and the shared promise instead of `this`, so the worker touches
        // no member of this object.
        m_loading = QtConcurrent::run([promise = m_promise, userDefaults = m_userDefaults,
                                       retentionMonths = m_retentionMonths, calendar = m_calendar] {
            auto stores = std::make_shared<Stores>();
            stores->usage = std::make_unique<UsageAnalyticsService>(userDefaults, UsageAnalyticsService::kStorageKey,
                                                                    retentionMonths, calendar);
            stores->grammar = std::make_unique<GrammarAnalyticsService>(
                userDefaults, GrammarAnalyticsService::kStorageKey, retentionMonths, calendar);
            // Decoding a year of JSON leaves tens of megabytes of freed memory
            // in the heap; give it back instead of keeping it resident for the
            // life of the process.
            ::malloc_trim(0);
            // Published only after both stores are built, so a caller never gets a half-filled
            // Stores; finish() then releases the waiting threads and makes isLoaded() true.
            promise->addResult(std::move(stores));
            promise->finish();
        });
    });
}

bool BackgroundAnalytics::isLoaded() const
{
    return m_future.isFinished();
}

// Does not start the loading: the callback waits until start() or an accessor has done so. The
// watcher is a child of `context`, so if that is destroyed first the callback is dropped.
void BackgroundAnalytics::whenLoaded(QObject *context, std::function<void()> callback)
{
    auto *watcher = new QFutureWatcher<std::shared_ptr<Stores>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, callback = std::move(callback)] {
        // The watcher is still emitting its signal here, so it cannot be deleted directly.
        watcher->deleteLater();
        callback();
    });
    // Set after the connection is made, so that a future finishing at this moment cannot slip past
    // unnoticed.
    watcher->setFuture(m_future);
}

void BackgroundAnalytics::waitUntilLoaded() const
{
    start();
    m_future.waitForFinished();
}

UsageAnalyticsService &BackgroundAnalytics::usage() const
{
    waitUntilLoaded();
    // result() returns a copy of the shared pointer; the reference stays valid because m_future
    // keeps its own.
    return *m_future.result()->usage;
}

GrammarAnalyticsService &BackgroundAnalytics::grammar() const
{
    waitUntilLoaded();
    return *m_future.result()->grammar;
}

std::unique_ptr<UsageAnalyticsManaging> BackgroundAnalytics::makeUsageFacade()
{
    return std::make_unique<UsageFacade>(*this);
}

std::unique_ptr<GrammarAnalyticsManaging> BackgroundAnalytics::makeGrammarFacade()
{
    return std::make_unique<GrammarFacade>(*this);
}

} // namespace quillane
