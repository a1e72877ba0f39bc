#pragma once

// The usage and grammar stores read a year of events when they are built
// (about half a second for a busy year). BackgroundAnalytics builds both on a
// worker thread, usage first, once it is told to start: the application
// starts it after it has registered its shortcuts, so their registration
// never shares the processor (or the allocator) with the decoding. The two
// facades answer from the stores once they are there and, when asked
// earlier, start the loading if need be and wait for it, so no caller ever
// sees an empty history that is really still loading.

#include "core/AnalyticsServices.h"
#include "platform/foundation/UserDefaults.h"
#include "services/organization/AnalyticsCalendar.h"
#include "services/organization/GrammarAnalyticsService.h"
#include "services/organization/UsageAnalyticsService.h"

#include <QFuture>
#include <QPromise>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace quillane {

class BackgroundAnalytics {
public:
    struct Stores {
        std::unique_ptr<UsageAnalyticsService> usage;
        std::unique_ptr<GrammarAnalyticsService> grammar;
    };

    // Reads the user's calendar now; loads nothing before start().
    BackgroundAnalytics(std::shared_ptr<UserDefaults> userDefaults, qint64 retentionMonths);
    ~BackgroundAnalytics();
    BackgroundAnalytics(const BackgroundAnalytics &) = delete;
    BackgroundAnalytics &operator=(const BackgroundAnalytics &) = delete;

    // Starts loading on a worker thread: the usage store under its key, then
    // the grammar store, each with the retention and the calendar. Later
    // calls do nothing.
    void start() const;
    bool isLoaded() const;
    // Runs `callback` on `context`'s thread once both stores are there (on a
    // later turn of the event loop, also when they already are).
    void whenLoaded(QObject *context, std::function<void()> callback);
    // Starts loading if need be and blocks until loaded; called only when a
    // caller needs the data before it came.
    void waitUntilLoaded() const;

    std::unique_ptr<UsageAnalyticsManaging> makeUsageFacade();
    std::unique_ptr<GrammarAnalyticsManaging> makeGrammarFacade();

    qint64 retentionMonths() const { return m_retentionMonths; }
    UsageAnalyticsService &usage() const;
    GrammarAnalyticsService &grammar() const;

private:
    std::shared_ptr<UserDefaults> m_userDefaults;
    qint64 m_retentionMonths;
    AnalyticsCalendar m_calendar;
    std::shared_ptr<QPromise<std::shared_ptr<Stores>>> m_promise;
    mutable QFuture<std::shared_ptr<Stores>> m_future;
    mutable std::once_flag m_started;
    mutable QFuture<void> m_loading;
};

} // namespace quillane
