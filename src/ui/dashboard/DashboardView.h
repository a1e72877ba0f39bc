#pragma once

// The dashboard window: a sidebar with the product name, the three tab
// buttons and the settings button, and a scrolling detail area with the
// selected tab. It reads AppState, keeps only its own view state (selected
// tab, chart style, the slot whose shortcut is being recorded) and calls the
// controller through DashboardActions for everything else. Each time the
// window is shown it refreshes the analytics and the recent audit events;
// shown again after a close it starts on the overview with the heatmap, and
// a close takes the recorder sheet with it.

#include "app/AppState.h"
#include "ui/dashboard/DashboardActions.h"
#include "ui/dashboard/DashboardModel.h"
#include "ui/dashboard/DashboardTabs.h"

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

namespace quillane::ui::dashboard {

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
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleRebuild();
    void rebuildSidebar();
    void closeRecorderSheet();
    void performNextAction();

    AppState &m_appState;
    DashboardActions m_actions;
    DashboardTabs m_tabs;
    std::optional<DashboardTab> m_selectedTab = DashboardTab::overview;
    UsageChartStyle m_chartStyle = UsageChartStyle::heatmap;
    std::optional<int> m_recordingSlotIndex;
    // Shown while it is still the application's last error.
    std::optional<HotbarRefusal> m_hotbarRefusal;
    QPointer<QDialog> m_recorderSheet;
    QLocale m_locale;
    QTimeZone m_zone;

    QWidget *m_sidebar = nullptr;
    QVBoxLayout *m_tabButtons = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    bool m_rebuildPending = false;
    // Closed since it was last shown: the next opening starts afresh.
    bool m_closed = false;
};

} // namespace quillane::ui::dashboard
