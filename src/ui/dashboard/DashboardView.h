#pragma once

// The dashboard window: a sidebar with the product name, the three tab
// buttons and the settings button, and a scrolling detail area with the
// selected tab. It reads AppState, keeps only its own view state (selected
// tab, chart style, the slot whose shortcut is being recorded) and calls the
// controller through DashboardActions for everything else. Each time the
// window is shown it refreshes the analytics and the recent audit events.

#include "app/AppState.h"
#include "ui/dashboard/DashboardModel.h"

#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;
class QDialog;
class QPushButton;

namespace quillane {
class AppController;
}

namespace quillane::ui::dashboard {

// The controller operations the dashboard calls; `forController` binds them
// to the real controller, tests to recorders.
struct DashboardActions {
    std::function<void(const QString &windowIdentifier)> openWindow;
    std::function<void()> refreshUsageAnalytics;
    std::function<void()> refreshGrammarAnalytics;
    std::function<std::vector<AuditEvent>(qint64 limit)> recentAuditEvents;
    std::function<void(UsageTrendPeriod)> setUsageTrendPeriod;
    std::function<void()> toggleRecordingWithDefaultTarget;
    std::function<QString(int slot)> hotbarShortcutDisplay;
    std::function<void(int slot)> chooseHotbarSlotApplication;
    std::function<void(int slot)> assignHotbarSlotFromFrontmost;
    std::function<void(int slot)> resetHotbarShortcut;
    std::function<void(int slot)> clearHotbarSlot;
    std::function<void(int slot, const HotkeyShortcut &shortcut)> setHotbarShortcut;
    std::function<void()> suspendHotkeys;
    std::function<void()> resumeHotkeys;

    static DashboardActions forController(AppController &controller, std::function<void(const QString &)> openWindow);
};

class DashboardView : public QWidget {
    Q_OBJECT

public:
    DashboardView(AppState &appState, DashboardActions actions, QWidget *parent = nullptr);
    ~DashboardView() override;

    static const QString windowTitleText; // "Dashboard"

    DashboardTab selectedTab() const { return m_selectedTab.value_or(DashboardTab::overview); }
    void setSelectedTab(std::optional<DashboardTab> tab);
    UsageChartStyle selectedUsageChartStyle() const { return m_chartStyle; }
    // The chart-type picker: also switches the period to daily for the heatmap.
    void setSelectedUsageChartStyle(UsageChartStyle style);
    std::optional<int> recordingSlotIndex() const { return m_recordingSlotIndex; }
    QDialog *recorderSheet() const;
    // Opens the recorder sheet for a slot (the "Record Shortcut" button).
    void recordShortcut(int slot);

    // The calendar of dates, month names and week columns; the user's own by default.
    void setCalendar(const QLocale &locale, const QTimeZone &zone);
    // Builds the shown tab now instead of on the next turn of the event loop.
    void rebuildNow();
    // The card of a slot on the hotbar tab, when that tab is shown.
    QWidget *tabContent() const { return m_content; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleRebuild();
    void rebuildSidebar();
    void closeRecorderSheet();
    void performNextAction();

    QWidget *overviewTab();
    QWidget *hotbarAppsTab();
    QWidget *usageStatsTab();
    QWidget *hotbarSlotCard(int slot);
    QWidget *usageCard(const QString &title, const UsageSummary &summary);
    QWidget *compactMetric(const QString &title, const QString &value);
    QWidget *topAppsPanel();
    QWidget *slotUsagePanel();
    QWidget *recentActivityCard();
    QWidget *grammarOverviewSection();
    QWidget *grammarAnalyticsSection();
    QWidget *grammarPanelsRow();

    AppState &m_appState;
    DashboardActions m_actions;
    std::optional<DashboardTab> m_selectedTab = DashboardTab::overview;
    UsageChartStyle m_chartStyle = UsageChartStyle::heatmap;
    std::optional<int> m_recordingSlotIndex;
    QPointer<QDialog> m_recorderSheet;
    QLocale m_locale;
    QTimeZone m_zone;

    QWidget *m_sidebar = nullptr;
    QVBoxLayout *m_tabButtons = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    bool m_rebuildPending = false;
};

} // namespace quillane::ui::dashboard
