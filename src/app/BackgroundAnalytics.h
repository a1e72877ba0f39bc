#pragma once

// The usage and grammar stores read a year of events when they are built
// (about half a second for a busy year). BackgroundAnalytics builds both on a
// worker thread, usage first, so the application can register its shortcuts
// meanwhile; the two facades answer from the stores once they are there and,
// when asked earlier, wait for them, so no caller ever sees an empty history
// that is really still loading.

#include "core/AnalyticsServices.h"
#include "platform/foundation/UserDefaults.h"
#include "services/organization/GrammarAnalyticsService.h"
#include "services/organization/UsageAnalyticsService.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>

namespace quillane {

class BackgroundAnalytics {
public:
    struct Stores {
        std::unique_ptr<UsageAnalyticsService> usage;
        std::unique_ptr<GrammarAnalyticsService> grammar;
    };

    // Starts loading at once: the usage store under its key, then the grammar
    // store, each with `retentionMonths` and the user's calendar.
    BackgroundAnalytics(std::shared_ptr<UserDefaults> userDefaults, qint64 retentionMonths);
    ~BackgroundAnalytics();
    BackgroundAnalytics(const BackgroundAnalytics &) = delete;
    BackgroundAnalytics &operator=(const BackgroundAnalytics &) = delete;

    bool isLoaded() const;
    // Runs `callback` on `context`'s thread once both stores are there (on a
    // later turn of the event loop, also when they already are).
    void whenLoaded(QObject *context, std::function<void()> callback);
    // Blocks until loaded; called only when a caller needs the data before it came.
    void waitUntilLoaded() const;

    std::unique_ptr<UsageAnalyticsManaging> makeUsageFacade();
    std::unique_ptr<GrammarAnalyticsManaging> makeGrammarFacade();

    qint64 retentionMonths() const { return m_retentionMonths; }
    UsageAnalyticsService &usage() const;
    GrammarAnalyticsService &grammar() const;

private:
    qint64 m_retentionMonths;
    mutable QFuture<std::shared_ptr<Stores>> m_future;
};

} // namespace quillane
