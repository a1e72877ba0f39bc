#include "ui/dashboard/DashboardCard.h"
#include "ui/dashboard/DashboardInfoButton.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/DashboardPalette.h"
#include "ui/dashboard/UsageHeatmap.h"
#include "ui/kit/QuillaneScrollBars.h"
#include "ui/kit/QuillaneTheme.h"

#include <QApplication>
#include <QChartView>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;
using namespace quillane::ui::dashboard;

namespace {

const QTimeZone utc = QTimeZone::utc();
const QLocale english(QLocale::English, QLocale::UnitedStates);

std::vector<UsageBucket> dailyBuckets(QDate lastDay, int count, qint64 wordsScale = 1)
{
    std::vector<UsageBucket> buckets;
    for (int index = count - 1; index >= 0; --index) {
        UsageBucket bucket;
        bucket.startDate = dateFromDateTime(lastDay.addDays(-index).startOfDay(utc));
        const int day = count - 1 - index;
        bucket.words = ((day * 37) % 11 < 3 ? 0 : (day * 53) % 400) * wordsScale;
        bucket.recordings = bucket.words > 0 ? 1 + bucket.words / 50 : 0;
        bucket.minutes = double(bucket.words) / 120.0;
        buckets.push_back(bucket);
    }
    return buckets;
}

std::vector<UsageBucket> hourlyBuckets(QDateTime lastHour)
{
    std::vector<UsageBucket> buckets;
    for (int index = 23; index >= 0; --index) {
        UsageBucket bucket;
        bucket.startDate = dateFromDateTime(lastHour.addSecs(-3600 * index));
        bucket.words = index % 4 == 0 ? 0 : 20 + index * 3;
        bucket.recordings = bucket.words ? 1 : 0;
        buckets.push_back(bucket);
    }
    return buckets;
}

// The trend of each period as the store builds it: 24 hours, 365 days, 12
// weeks from Mondays, 12 months from their first days, each ending now.
std::vector<UsageBucket> periodBuckets(UsageTrendPeriod period)
{
    const QDate today(2026, 3, 11);
    std::vector<UsageBucket> buckets;
    const auto add = [&](QDate start, qint64 words) {
        UsageBucket bucket;
        bucket.startDate = dateFromDateTime(start.startOfDay(utc));
        bucket.words = words;
        bucket.recordings = words > 0 ? 1 + words / 50 : 0;
        bucket.minutes = double(words) / 120.0;
        buckets.push_back(bucket);
    };
    switch (period) {
    case UsageTrendPeriod::hourly:
        return hourlyBuckets(QDateTime(today, QTime(14, 0), utc));
    case UsageTrendPeriod::daily:
        return dailyBuckets(today, 365);
    case UsageTrendPeriod::weekly:
        for (int index = 11; index >= 0; --index) {
            // A week's words are a few days' worth; one quiet week.
            add(today.addDays(1 - today.dayOfWeek() - 7 * index), index == 4 ? 0 : 600 + (index * 389) % 1500);
        }
        return buckets;
    case UsageTrendPeriod::monthly:
        for (int index = 11; index >= 0; --index) {
            add(QDate(today.year(), today.month(), 1).addMonths(-index), 2500 + (index * 1733) % 6000);
        }
        return buckets;
    }
    return buckets;
}

template <typename T>
T *find(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

class DashboardViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuillaneTheme::instance().setTheme(AppTheme::light);
        calls.clear();
        actions.openWindow = [this](const QString &id) { calls << QStringLiteral("open:") + id; };
        actions.refreshUsageAnalytics = [this] { calls << QStringLiteral("refreshUsage"); };
        actions.refreshGrammarAnalytics = [this] { calls << QStringLiteral("refreshGrammar"); };
        actions.recentAuditEvents = [this](qint64 limit) {
            calls << QStringLiteral("audit:%1").arg(limit);
            return std::vector<AuditEvent>{};
        };
        // As the controller does: the new period's buckets replace the old ones.
        actions.setUsageTrendPeriod = [this](UsageTrendPeriod period) {
            calls << QStringLiteral("period:") + toRaw(period);
            state.setUsageTrendPeriod(period);
            state.setUsageTrendBuckets(periodBuckets(period));
        };
        actions.toggleRecordingWithDefaultTarget = [this] { calls << QStringLiteral("toggleRecording"); };
        actions.hotbarShortcutDisplay = [this](int slot) {
            const auto own = state.settings().assignment(slot).shortcut;
            return (own ? *own : *HotkeyShortcut::defaultHotbarNumber(slot)).displayText();
        };
        actions.chooseHotbarSlotApplication = [this](int slot) { calls << QStringLiteral("choose:%1").arg(slot); };
        actions.assignHotbarSlotFromFrontmost = [this](int slot) { calls << QStringLiteral("frontmost:%1").arg(slot); };
        actions.resetHotbarShortcut = [this](int slot) { calls << QStringLiteral("reset:%1").arg(slot); };
        actions.clearHotbarSlot = [this](int slot) { calls << QStringLiteral("clear:%1").arg(slot); };
        actions.setHotbarShortcut = [this](int slot, const HotkeyShortcut &) {
            calls << QStringLiteral("set:%1").arg(slot);
        };
        actions.suspendHotkeys = [this] { calls << QStringLiteral("suspend"); };
        actions.resumeHotkeys = [this] { calls << QStringLiteral("resume"); };
    }

    void TearDown() override { QuillaneTheme::instance().setTheme(AppTheme::light); }

    std::unique_ptr<DashboardView> makeView()
    {
        auto view = std::make_unique<DashboardView>(state, actions);
        view->setCalendar(english, utc);
        view->resize(1100, 760);
        return view;
    }

    void assign(int slot, std::optional<QString> bundle, std::optional<QString> name,
                std::optional<HotkeyShortcut> shortcut = std::nullopt)
    {
        AppSettings settings = state.settings();
        for (auto &entry : settings.hotbarAssignments) {
            if (entry.slotIndex == slot) {
                entry.bundleIdentifier = std::move(bundle);
                entry.appName = std::move(name);
                entry.shortcut = shortcut;
            }
        }
        state.setSettings(settings);
    }

    void seedUsage()
    {
        UsageDashboardSnapshot snapshot = UsageDashboardSnapshot::empty();
        snapshot.thisHour = {2, 48, 0.6};
        snapshot.today = {7, 512, 4.25};
        snapshot.thisWeek = {31, 2310, 19.5};
        snapshot.thisMonth = {122, 9876, 80.1};
        snapshot.averageWordsPerRecording = 12.36;
        snapshot.topApplications = {{QStringLiteral("Text Editor"), 12, 400, 3},
                                    {QStringLiteral("<b>Markup</b> &amp; Co"), 7, 300, 2},
                                    {QStringLiteral("A very long application name that will never fit inside the "
                                                    "panel whatever the window width is"),
                                     5, 100, 1},
                                    {QString(), 3, 40, 1},
                                    {QStringLiteral("Terminal"), 1, 10, 0.1}};
        for (auto &slot : snapshot.slotUsage) {
            slot.recordings = slot.slotIndex == 7 ? 5 : 0;
        }
        state.setUsageSnapshot(snapshot);
        state.setUsageTrendBuckets(dailyBuckets(QDate(2026, 3, 11), 365));
        std::vector<RecentActivityItem> items;
        for (int index = 0; index < 8; ++index) {
            RecentActivityItem item;
            item.title = QStringLiteral("Dictation %1 <i>with markup</i>").arg(index + 1);
            item.subtitle = QStringLiteral("Inserted into Text Editor");
            item.createdAt = dateFromDateTime(QDateTime(QDate(2026, 3, 11), QTime(9 + index, 5), utc));
            items.push_back(item);
        }
        state.setRecentActivityItems(items);
    }

    void seedGrammar()
    {
        AppSettings settings = state.settings();
        settings.grammarSuggestionsEnabled = true;
        state.setSettings(settings);
        GrammarDashboardSnapshot snapshot;
        snapshot.today = {3, 2, 1, 0};
        snapshot.thisMonth = {4, 3, 1, 0};
        snapshot.topLanguages = {
            {QStringLiteral("en"), 5, 3}, {QStringLiteral("de"), 2, 1}, {QStringLiteral("xx"), 1, 0}};
        snapshot.topApplications = {{QStringLiteral("Text Editor"), 4, 3}};
        state.setGrammarSnapshot(snapshot);
        std::vector<GrammarUsageBucket> buckets;
        for (const UsageBucket &usage : dailyBuckets(QDate(2026, 3, 11), 365)) {
            GrammarUsageBucket bucket;
            bucket.startDate = usage.startDate;
            bucket.shown = usage.words / 40;
            bucket.applied = usage.words / 70;
            buckets.push_back(bucket);
        }
        state.setGrammarTrendBuckets(buckets);
        state.setIsGrammarModelReady(true);
    }

    // Renders the whole tab, not only what the window's height shows.
    void picture(DashboardView &view, const QString &name)
    {
        for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
            QuillaneTheme::instance().setTheme(theme);
            view.rebuildNow();
            view.resize(1100, 760);
            QApplication::processEvents();
            QWidget *content = view.tabContent();
            const int contentHeight = content->heightForWidth(content->width()) + 60;
            view.resize(1100, std::clamp(contentHeight, 760, 4000));
            QApplication::processEvents();
            const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR", QStringLiteral("screenshots"))
                + QStringLiteral("/dashboard");
            QDir().mkpath(folder);
            const QString path = folder + QLatin1Char('/') + name
                + (theme == AppTheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(view.grab().save(path)) << path.toStdString();
        }
        QuillaneTheme::instance().setTheme(AppTheme::light);
        view.rebuildNow();
    }

    void click(DashboardView &view, const QString &name)
    {
        auto *button = find<QAbstractButton>(&view, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        QApplication::processEvents();
        QApplication::processEvents();
    }

    AppState state{AppSettings::defaultValue()};
    DashboardActions actions;
    QStringList calls;
};

QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        texts << label->text();
    }
    return texts;
}

} // namespace

TEST_F(DashboardViewTest, OpensOnTheOverviewAndRefreshesEachTimeItIsShown)
{
    auto view = makeView();
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Dashboard"));
    EXPECT_EQ(view->minimumSize(), QSize(980, 640));
    EXPECT_EQ(view->selectedTab(), DashboardTab::overview);
    view->setSelectedTab(std::nullopt);
    EXPECT_EQ(view->selectedTab(), DashboardTab::overview);

    view->show();
    QApplication::processEvents();
    EXPECT_EQ(calls, (QStringList{"refreshUsage", "refreshGrammar", "audit:20"}));
    view->hide();
    view->show();
    EXPECT_EQ(calls.count(QStringLiteral("refreshUsage")), 2);

    click(*view, QStringLiteral("tab_hotbarApps"));
    EXPECT_EQ(view->selectedTab(), DashboardTab::hotbarApps);
    EXPECT_NE(find<QWidget>(view.get(), QStringLiteral("slotCard_9")), nullptr);
    click(*view, QStringLiteral("settingsButton"));
    EXPECT_EQ(calls.last(), QStringLiteral("open:settings"));
}

TEST_F(DashboardViewTest, EmptyStoreShowsEveryEmptyState)
{
    auto view = makeView();
    const QStringList overview = labelTexts(view.get());
    EXPECT_TRUE(overview.contains(QStringLiteral("No destination app activity yet.")));
    EXPECT_TRUE(overview.contains(QStringLiteral("No assigned hotbar apps yet.")));
    EXPECT_TRUE(overview.contains(QStringLiteral("No dictation activity yet. Your recent inserts will show up here.")));
    EXPECT_TRUE(overview.contains(QStringLiteral("Finish your guided setup")));
    picture(*view, QStringLiteral("overview-empty"));

    view->setSelectedTab(DashboardTab::usageStats);
    EXPECT_NE(find<QLabel>(view.get(), QStringLiteral("heatmapEmpty")), nullptr);
    picture(*view, QStringLiteral("analytics-empty-heatmap"));
    view->setSelectedUsageChartStyle(UsageChartStyle::bar);
    EXPECT_NE(find<QLabel>(view.get(), QStringLiteral("usageTrendEmpty")), nullptr);
    EXPECT_EQ(find<QWidget>(view.get(), QStringLiteral("metric_Minutes"))
                  ->findChild<QLabel *>(QStringLiteral("value"))
                  ->toolTip(),
              QStringLiteral("0.0"));
    picture(*view, QStringLiteral("analytics-empty-bar"));
}

TEST_F(DashboardViewTest, OverviewShowsTheSnapshotAndFollowsTheState)
{
    seedUsage();
    assign(7, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"));
    auto view = makeView();
    QApplication::processEvents();
    EXPECT_EQ(view->findChildren<QWidget *>(QStringLiteral("activityItem")).size(), 6);
    const QStringList texts = labelTexts(view.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("512 words")));
    EXPECT_TRUE(texts.contains(QStringLiteral("4.2 mins")) || texts.contains(QStringLiteral("4.3 mins")));
    EXPECT_TRUE(texts.contains(QStringLiteral("7 rec")));
    // Outside text stays plain: markup is shown as typed.
    for (QLabel *label : view->findChildren<QLabel *>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(find<QLabel>(view.get(), QStringLiteral("efficiency"))->toolTip(), QStringLiteral("12.4 AVG. WORDS/REC"));
    EXPECT_EQ(find<QWidget>(view.get(), QStringLiteral("grammarOverviewSection")), nullptr);
    picture(*view, QStringLiteral("overview-data"));

    // Live: grammar on and a dictation arriving need no reopening.
    seedGrammar();
    RecentActivityItem latest;
    latest.title = QStringLiteral("Newest dictation");
    auto items = state.recentActivityItems();
    items.insert(items.begin(), latest);
    state.setRecentActivityItems(items);
    QApplication::processEvents();
    EXPECT_NE(find<QWidget>(view.get(), QStringLiteral("grammarOverviewSection")), nullptr);
    EXPECT_TRUE(labelTexts(view.get()).contains(QStringLiteral("Newest dictation")));
    picture(*view, QStringLiteral("overview-grammar"));
}

// The lowest bottom edge of what the tab shows, on the scrolled page.
int lastCardBottom(QWidget *content, QWidget *page)
{
    int bottom = 0;
    for (QWidget *child : content->findChildren<QWidget *>()) {
        if (!child->isWindow() && child->isVisibleTo(page) && child->height() > 0) {
            bottom = std::max(bottom, child->mapTo(page, QPoint(0, child->height())).y());
        }
    }
    return bottom;
}

TEST_F(DashboardViewTest, EveryPageEndsAtItsLastCardInTheSmallestWindow)
{
    seedUsage();
    assign(2, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"));
    auto view = makeView();
    view->resize(980, 640);
    view->show();
    auto *scroll = find<QScrollArea>(view.get(), QStringLiteral("dashboardDetail"));
    ASSERT_NE(scroll, nullptr);
    for (bool grammar : {false, true}) {
        if (grammar) {
            seedGrammar();
        }
        for (DashboardTab tab : dashboardTabAllCases()) {
            view->setSelectedTab(tab);
            QApplication::processEvents();
            QApplication::processEvents();
            const std::string where = toRaw(tab).toStdString() + (grammar ? " with grammar" : " without grammar");
            QWidget *page = scroll->widget();
            const int bottom = lastCardBottom(view->tabContent(), page);
            // Every tab overflows this window, so the page must end 20 below its last card.
            ASSERT_GT(bottom + 20, scroll->viewport()->height()) << where;
            EXPECT_EQ(page->height(), bottom + 20) << where;
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), page->height() - scroll->viewport()->height()) << where;
            // Not by squeezing: the cards keep the height their width needs.
            QWidget *content = view->tabContent();
            EXPECT_GE(content->height(), content->heightForWidth(content->width())) << where;
            if (grammar) {
                continue;
            }
            for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
                QuillaneTheme::instance().setTheme(theme);
                QApplication::processEvents();
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                QApplication::processEvents();
                const QString folder =
                    qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR", QStringLiteral("screenshots")) + "/dashboard";
                QDir().mkpath(folder);
                view->grab().save(
                    folder
                    + QStringLiteral("/%1-end-980-%2.png").arg(toRaw(tab), theme == AppTheme::dark ? "dark" : "light"));
            }
            QuillaneTheme::instance().setTheme(AppTheme::light);
            QApplication::processEvents();
        }
    }
}

TEST_F(DashboardViewTest, ANewlyChosenTabOpensAtItsTopWhileRedrawsKeepThePlace)
{
    seedUsage();
    auto view = makeView();
    view->resize(980, 640);
    view->show();
    QScrollBar *bar = find<QScrollArea>(view.get(), QStringLiteral("dashboardDetail"))->verticalScrollBar();
    click(*view, QStringLiteral("tab_hotbarApps"));
    ASSERT_GT(bar->maximum(), 400);
    bar->setValue(400);
    // A redraw of the same tab (here a slot assigned elsewhere) keeps the place.
    assign(5, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 400);
    click(*view, QStringLiteral("tab_hotbarApps"));
    EXPECT_EQ(bar->value(), 400);

    for (const QString &next :
         {QStringLiteral("tab_usageStats"), QStringLiteral("tab_overview"), QStringLiteral("tab_hotbarApps")}) {
        bar->setValue(bar->maximum());
        ASSERT_GT(bar->value(), 0);
        click(*view, next);
        EXPECT_EQ(bar->value(), 0) << next.toStdString();
    }
}

TEST_F(DashboardViewTest, MainScrollBarIsDrawnInTheWindowColoursInBothSchemes)
{
    seedUsage();
    auto view = makeView();
    view->resize(980, 640);
    view->show();
    QApplication::processEvents();
    QScrollBar *bar = find<QScrollArea>(view.get(), QStringLiteral("dashboardDetail"))->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum() / 2);
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        QApplication::processEvents();
        const std::string scheme = theme == AppTheme::dark ? "dark" : "light";
        EXPECT_EQ(bar->styleSheet(), scrollBarStyleSheet(QuillaneTheme::instance().scheme())) << scheme;
        EXPECT_LE(bar->width(), 10) << scheme;
        // Both ends are track, where a desktop bar draws its grey groove and
        // arrows: here the canvas shows through. The handle is drawn over it.
        const QImage image = view->grab().toImage();
        const QColor canvas = dashboardColor(PaletteColor::canvas);
        const int x = bar->mapTo(view.get(), QPoint(bar->width() / 2, 0)).x();
        for (int y : {3, bar->height() - 4}) {
            EXPECT_EQ(image.pixelColor(x, bar->mapTo(view.get(), QPoint(0, y)).y()).rgb(), canvas.rgb())
                << scheme << " at " << y;
        }
        const QPoint handle = bar->mapTo(view.get(), QPoint(bar->width() / 2, bar->height() / 2));
        EXPECT_NE(image.pixelColor(handle).rgb(), canvas.rgb()) << scheme;
        const QString folder =
            qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR", QStringLiteral("screenshots")) + "/dashboard";
        QDir().mkpath(folder);
        image.save(folder + QStringLiteral("/scroll-bar-%1.png").arg(QString::fromStdString(scheme)));
    }
}

TEST_F(DashboardViewTest, NextBestActionButtonDoesWhatItSays)
{
    seedUsage();
    OnboardingState onboarding = state.onboarding();
    auto view = makeView();
    click(*view, QStringLiteral("nextActionButton"));
    EXPECT_EQ(calls.last(), QStringLiteral("open:onboarding"));
    EXPECT_TRUE(state.onboarding().shouldAutoPresentWindow);
    state.setOnboarding(onboarding);
}

TEST_F(DashboardViewTest, ChartStyleAndPeriodStayCoupled)
{
    seedUsage();
    auto view = makeView();
    view->setSelectedTab(DashboardTab::usageStats);
    EXPECT_EQ(view->selectedUsageChartStyle(), UsageChartStyle::heatmap);
    const auto totalWords = [&] {
        return find<QWidget>(view.get(), QStringLiteral("metric_Words"))
            ->findChild<QLabel *>(QStringLiteral("value"))
            ->toolTip();
    };
    qint64 allWords = 0;
    for (const auto &bucket : state.usageTrendBuckets()) {
        allWords += bucket.words;
    }
    EXPECT_EQ(totalWords(), QString::number(allWords));
    picture(*view, QStringLiteral("analytics-heatmap-daily"));

    // Heatmap shown, "Weekly" chosen: the period changes and the chart turns to bars.
    click(*view, QStringLiteral("periodPicker_Weekly"));
    EXPECT_EQ(calls.last(), QStringLiteral("period:weekly"));
    EXPECT_EQ(view->selectedUsageChartStyle(), UsageChartStyle::bar);
    EXPECT_NE(find<QChartView>(view.get(), QStringLiteral("usageTrendChart")), nullptr);
    picture(*view, QStringLiteral("analytics-bar-weekly"));

    // Bars on "Daily": the last 30 days are charted and totalled.
    click(*view, QStringLiteral("periodPicker_Daily"));
    qint64 lastThirty = 0;
    for (size_t index = 335; index < 365; ++index) {
        lastThirty += state.usageTrendBuckets()[index].words;
    }
    EXPECT_EQ(totalWords(), QString::number(lastThirty));
    picture(*view, QStringLiteral("analytics-bar-daily"));

    click(*view, QStringLiteral("chartTypePicker_Line"));
    picture(*view, QStringLiteral("analytics-line-daily"));
    click(*view, QStringLiteral("periodPicker_Hourly"));
    picture(*view, QStringLiteral("analytics-line-hourly"));
    click(*view, QStringLiteral("periodPicker_Monthly"));
    picture(*view, QStringLiteral("analytics-line-monthly"));
    click(*view, QStringLiteral("chartTypePicker_Bar"));
    click(*view, QStringLiteral("periodPicker_Hourly"));
    picture(*view, QStringLiteral("analytics-bar-hourly"));

    // Choosing the heatmap from hourly goes back to daily; from daily it calls nothing.
    calls.clear();
    click(*view, QStringLiteral("chartTypePicker_Heatmap"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("period:daily")});
    click(*view, QStringLiteral("chartTypePicker_Bar"));
    click(*view, QStringLiteral("chartTypePicker_Heatmap"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("period:daily")});

    seedGrammar();
    QApplication::processEvents();
    EXPECT_NE(find<QWidget>(view.get(), QStringLiteral("grammarAnalyticsSection")), nullptr);
    const QStringList texts = labelTexts(view.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("English")));
    EXPECT_TRUE(texts.contains(QStringLiteral("XX")));
    picture(*view, QStringLiteral("analytics-grammar"));
}

TEST_F(DashboardViewTest, HeatmapToolTipsAndFutureDays)
{
    // Events up to tomorrow: the grid still ends with a full week.
    auto buckets = dailyBuckets(QDate(2026, 3, 12), 365);
    UsageHeatmapGrid grid(buckets, utc, Qt::Sunday, english);
    ASSERT_EQ(grid.weeks().size(), 53u);
    const QRect first = grid.cellRect(0, 0);
    const HeatmapCell *untracked = grid.cellAt(first.center());
    ASSERT_NE(untracked, nullptr);
    EXPECT_FALSE(untracked->isTracked);
    const QRect last = grid.cellRect(52, 4); // Thursday 2026-03-12
    ASSERT_NE(grid.cellAt(last.center()), nullptr);
    EXPECT_EQ(heatmapTooltip(*grid.cellAt(last.center()), english),
              QStringLiteral("Mar 12, 2026: %1 words").arg(buckets.back().words));
    EXPECT_EQ(grid.cellAt(QPoint(first.right() + 2, first.center().y())), nullptr); // the gap
    EXPECT_EQ(grid.sizeHint().width(), 38 + 4 + 12 * 53 + 4 * 52);
}

TEST_F(DashboardViewTest, SlotCardsInEveryState)
{
    assign(1, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("  Text Editor  "));
    assign(2, QStringLiteral("org.example.Removed"), QStringLiteral("Uninstalled App"),
           HotkeyShortcut{AppleKeyboardConstants::keyL, 0x300});
    assign(3, QStringLiteral("org.example.NoName"), QStringLiteral(""));
    assign(4, std::nullopt, QStringLiteral("Name without bundle"));
    assign(5, QStringLiteral("<b>org.example.markup</b>"),
           QStringLiteral("<b>A very long application name with markup that never fits</b>"));
    auto view = makeView();
    view->setSelectedTab(DashboardTab::hotbarApps);

    EXPECT_TRUE(find<QWidget>(view.get(), QStringLiteral("slotCard_1"))->property("assigned").toBool());
    EXPECT_FALSE(find<QWidget>(view.get(), QStringLiteral("slotCard_4"))->property("assigned").toBool());
    EXPECT_FALSE(find<QWidget>(view.get(), QStringLiteral("slotCard_9"))->property("assigned").toBool());
    auto *noName = find<QWidget>(view.get(), QStringLiteral("slotCard_3"));
    EXPECT_EQ(noName->findChild<QLabel *>(QStringLiteral("slotDisplayName"))->toolTip(),
              QStringLiteral("org.example.NoName"));
    EXPECT_NE(noName->findChild<QLabel *>(QStringLiteral("slotBundle")), nullptr);
    // Reset needs a shortcut of the slot's own.
    EXPECT_FALSE(find<QWidget>(view.get(), QStringLiteral("slotCard_1"))
                     ->findChild<QPushButton *>(QStringLiteral("resetShortcut"))
                     ->isEnabled());
    auto *custom = find<QWidget>(view.get(), QStringLiteral("slotCard_2"));
    EXPECT_TRUE(custom->findChild<QPushButton *>(QStringLiteral("resetShortcut"))->isEnabled());
    EXPECT_TRUE(labelTexts(view.get()).filter(QStringLiteral("for default routing")).size() == 1);
    picture(*view, QStringLiteral("hotbar-slots"));

    custom->findChild<QPushButton *>(QStringLiteral("resetShortcut"))->click();
    custom->findChild<QPushButton *>(QStringLiteral("clearSlot"))->click();
    custom->findChild<QPushButton *>(QStringLiteral("chooseApp"))->click();
    custom->findChild<QPushButton *>(QStringLiteral("assignFrontmost"))->click();
    find<QWidget>(view.get(), QStringLiteral("slotCard_9"))
        ->findChild<QPushButton *>(QStringLiteral("addApp"))
        ->click();
    EXPECT_EQ(calls, (QStringList{"reset:2", "clear:2", "choose:2", "frontmost:2", "choose:9"}));

    // Clearing turns the card into the placeholder without reopening.
    assign(1, std::nullopt, std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(find<QWidget>(view.get(), QStringLiteral("slotCard_1"))->property("assigned").toBool());
}

TEST_F(DashboardViewTest, RecorderSheetSuspendsTheShortcutsUntilItCloses)
{
    assign(2, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"));
    auto view = makeView();
    view->show();
    view->setSelectedTab(DashboardTab::hotbarApps);
    calls.clear();
    find<QWidget>(view.get(), QStringLiteral("slotCard_2"))
        ->findChild<QPushButton *>(QStringLiteral("recordShortcut"))
        ->click();
    ASSERT_NE(view->recorderSheet(), nullptr);
    EXPECT_EQ(view->recordingSlotIndex(), 2);
    EXPECT_EQ(calls, QStringList{QStringLiteral("suspend")});

    // Escape cancels: the shortcuts come back once and the slot is forgotten.
    QTest::keyClick(view->recorderSheet(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(view->recorderSheet(), nullptr);
    EXPECT_EQ(view->recordingSlotIndex(), std::nullopt);
    EXPECT_EQ(calls, (QStringList{"suspend", "resume"}));

    // A window closed with its sheet open gives the shortcuts back too.
    view->recordShortcut(2);
    view.reset();
    EXPECT_EQ(calls, (QStringList{"suspend", "resume", "suspend", "resume"}));
}

TEST(DashboardCardTest, StandardCardIsItsContentPlusFortyAndRespectsItsMinimum)
{
    DashboardCard plain(DashboardCard::Kind::standard);
    auto *content = new QWidget;
    content->setFixedSize(100, 60);
    plain.contentLayout()->addWidget(content);
    EXPECT_EQ(plain.sizeHint().height(), 100);
    DashboardCard tall(DashboardCard::Kind::standard, 248);
    EXPECT_EQ(tall.minimumSize().height(), 248);
    DashboardInfoButton info(QStringLiteral("Title"), QStringLiteral("Body text"));
    EXPECT_EQ(info.toolTip(), QStringLiteral("Title"));
    info.click();
    EXPECT_TRUE(info.isPresented());
    EXPECT_EQ(info.popover()->width(), 280);
    info.click();
    EXPECT_FALSE(info.isPresented());
}
