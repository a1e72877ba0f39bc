#include "app/BackgroundAnalytics.h"

#include "services/organization/AnalyticsCalendar.h"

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
    : m_retentionMonths(retentionMonths)
{
    // The calendar is read here, on the caller's thread, where the user's
    // time zone and locale are settled.
    const AnalyticsCalendar calendar = AnalyticsCalendar::current();
    m_future = QtConcurrent::run([userDefaults = std::move(userDefaults), retentionMonths, calendar] {
        auto stores = std::make_shared<Stores>();
        stores->usage = std::make_unique<UsageAnalyticsService>(userDefaults, UsageAnalyticsService::kStorageKey,
                                                                retentionMonths, calendar);
        stores->grammar = std::make_unique<GrammarAnalyticsService>(userDefaults, GrammarAnalyticsService::kStorageKey,
                                                                    retentionMonths, calendar);
        // Decoding a year of JSON leaves tens of megabytes of freed memory in
        // this thread's heap; give it back instead of keeping it resident for
        // the life of the process.
        ::malloc_trim(0);
        return stores;
    });
}

BackgroundAnalytics::~BackgroundAnalytics()
{
    // The worker writes the stores' pruned lists; let it finish before the
    // storage it writes to goes away.
    m_future.waitForFinished();
}

bool BackgroundAnalytics::isLoaded() const
{
    return m_future.isFinished();
}

void BackgroundAnalytics::whenLoaded(QObject *context, std::function<void()> callback)
{
    auto *watcher = new QFutureWatcher<std::shared_ptr<Stores>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, callback = std::move(callback)] {
        watcher->deleteLater();
        callback();
    });
    watcher->setFuture(m_future);
}

void BackgroundAnalytics::waitUntilLoaded() const
{
    m_future.waitForFinished();
}

UsageAnalyticsService &BackgroundAnalytics::usage() const
{
    return *m_future.result()->usage;
}

GrammarAnalyticsService &BackgroundAnalytics::grammar() const
{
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
