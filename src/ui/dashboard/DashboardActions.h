#pragma once

// The controller operations the dashboard calls; `forController` binds them
// to the real controller, view tests may bind them to recorders.

#include "models/AnalyticsModels.h"
#include "models/Shortcuts.h"
#include "models/AuditModels.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace quillane {
class AppController;
}

namespace quillane::ui::dashboard {

struct DashboardActions {
    std::function<void(const QString &windowIdentifier)> openWindow;
    std::function<void()> refreshUsageAnalytics;
    std::function<void()> refreshGrammarAnalytics;
    std::function<std::vector<AuditEvent>(qint64 limit)> recentAuditEvents;
    std::function<void(UsageTrendPeriod)> setUsageTrendPeriod;
    std::function<void()> toggleRecordingWithDefaultTarget;
    std::function<QString(int slot)> hotbarShortcutDisplay;
    // The slot's application's own icon name, empty for none.
    std::function<QString(int slot)> hotbarSlotIconName;
    std::function<void(int slot)> chooseHotbarSlotApplication;
    std::function<void(int slot)> assignHotbarSlotFromFrontmost;
    std::function<void(int slot)> resetHotbarShortcut;
    std::function<void(int slot)> clearHotbarSlot;
    std::function<void(int slot, const HotkeyShortcut &shortcut)> setHotbarShortcut;
    std::function<void()> suspendHotkeys;
    std::function<void()> resumeHotkeys;
    // Calls `show` with the slot and the hotbar manager's message each time
    // it refuses a slot operation, for as long as `receiver` lives.
    std::function<void(QObject *receiver, std::function<void(int slot, const QString &message)> show)>
        observeHotbarRefusals;

    static DashboardActions forController(AppController &controller, std::function<void(const QString &)> openWindow);
};

} // namespace quillane::ui::dashboard
