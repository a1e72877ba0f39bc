#pragma once

// The contents of the dashboard's three tabs and the cards they share. They
// read the application state, call the controller through DashboardActions
// and reach the window only through the few view operations below, so the
// tabs know nothing of the view that shows them.

#include "app/AppState.h"
#include "ui/dashboard/DashboardActions.h"
#include "ui/dashboard/DashboardModel.h"

#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

namespace quillane::ui::dashboard {

// What the tabs ask of the window that shows them.
struct DashboardViewOperations {
    // Opens the slot's shortcut recorder sheet.
    std::function<void(int slot)> recordShortcut;
    // The next-best-action card's button.
    std::function<void()> performNextAction;
    // The chart-type picker.
    std::function<void(UsageChartStyle)> chooseChartStyle;
};

// A slot operation the hotbar manager refused: its message shows on the
// card of the slot where the user acted.
struct HotbarRefusal {
    int slot = 0;
    QString message;
};

// The view state a tab is drawn with.
struct DashboardTabInputs {
    UsageChartStyle chartStyle = UsageChartStyle::heatmap;
    QLocale locale;
    QTimeZone zone;
    std::optional<HotbarRefusal> hotbarRefusal;
};

class DashboardTabs {
public:
    DashboardTabs(AppState &appState, const DashboardActions &actions, DashboardViewOperations view);

    QWidget *build(DashboardTab tab, const DashboardTabInputs &inputs);
    // Forgets where the heatmap was scrolled to (a dashboard opened anew).
    void reset();

private:
    QWidget *overviewTab();
    QWidget *hotbarAppsTab();
    QWidget *usageStatsTab();
    QWidget *hotbarSlotCard(int slot);
    QLabel *refusalLabel(int slot);
    QWidget *usageCard(const QString &title, const UsageSummary &summary);
    QWidget *compactMetric(const QString &title, const QString &value);
    QWidget *topAppsPanel();
    QWidget *slotUsagePanel();
    QWidget *recentActivityCard();
    QWidget *grammarOverviewSection();
    QWidget *grammarAnalyticsSection();
    QWidget *grammarPanelsRow();

    AppState &m_appState;
    const DashboardActions &m_actions;
    DashboardViewOperations m_view;
    DashboardTabInputs m_inputs;
    // Where the user scrolled the heatmap: a redraw of the tab keeps it.
    int m_heatmapOffset = 0;
};

} // namespace quillane::ui::dashboard
