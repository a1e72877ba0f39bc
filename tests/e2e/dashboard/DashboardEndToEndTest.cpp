// The dashboard as a user meets it, with the real quillane program in a
// desktop session whose panel is trayer: a year of usage lies in the store,
// the dashboard is opened from the tray popover's "Dashboard" button and
// shows that year's figures, and a dictation made while it stays open counts
// in "Today" and appears in the recent activity without reopening it. The
// figures are read from the window's labels over the accessibility bus.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "Peers.h"
#include "QuillaneSession.h"

#include "core/WordCount.h"
#include "models/JsonCoding.h"
#include "services/organization/StoredEventList.h"
#include "services/organization/UsageAnalyticsService.h"

#include <QDateTime>
#include <QRect>

#include <functional>
#include <map>
#include <optional>

namespace quillane::test {
namespace {

// --- Reading the window ------------------------------------------------------------

// The `count` names that follow the first name equal to `anchor`.
QStringList namesAfter(const QStringList &names, const QString &anchor, qsizetype count)
{
    const qsizetype at = names.indexOf(anchor);
    return at < 0 ? QStringList() : names.mid(at + 1, count);
}

// --- The stored year -------------------------------------------------------------------

Date localDate(const QDate &day, const QTime &time)
{
    return dateFromDateTime(QDateTime(day, time));
}

// A year of dictations as the program would have recorded them: one to five
// a day on each of the past 360 days, into four applications (the text
// editor most often), and three earlier today.
std::vector<UsageEvent> yearOfUsage(const QDateTime &now)
{
    static const QStringList apps{QStringLiteral("Text Editor"), QStringLiteral("Text Editor"),
                                  QStringLiteral("Text Editor"), QStringLiteral("Terminal"),
                                  QStringLiteral("Terminal"),    QStringLiteral("Browser"),
                                  QStringLiteral("Mail")};
    std::vector<UsageEvent> events;
    for (int daysAgo = 360; daysAgo >= 1; --daysAgo) {
        const QDate day = now.date().addDays(-daysAgo);
        for (int index = 0; index <= daysAgo % 5; ++index) {
            const QString app = apps[(daysAgo * 3 + index) % apps.size()];
            events.emplace_back(localDate(day, QTime(9 + 2 * index, 15)), std::optional<qint64>(),
                                QStringLiteral("org.example.") + QString(app).remove(u' '), app,
                                qint64(5 + (daysAgo * 7 + index * 11) % 40), 0.5);
        }
    }
    const Date dayStart = localDate(now.date(), QTime(0, 0));
    const Date at = dateFromDateTime(now);
    for (int index = 1; index <= 3; ++index) {
        events.emplace_back(dayStart + (at - dayStart) * index / 5.0, std::optional<qint64>(),
                            QStringLiteral("org.example.TextEditor"), QStringLiteral("Text Editor"), qint64(11 * index),
                            0.25);
    }
    return events;
}

struct Figures {
    qint64 recordings = 0;
    qint64 words = 0;

    QStringList shown() const
    {
        return {QString::number(recordings), QString::number(words) + QStringLiteral(" words")};
    }
};

Figures figuresSince(const std::vector<UsageEvent> &events, Date start)
{
    Figures figures;
    for (const UsageEvent &event : events) {
        if (event.timestamp >= start) {
            ++figures.recordings;
            figures.words += event.wordCount;
        }
    }
    return figures;
}

// --- The test ------------------------------------------------------------------------

class DashboardEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }

    qint64 pid() const { return quillane->processId(); }

    // Waits until the dashboard's labels pass `check`; the last names read.
    QStringList dashboardNamesWhen(const std::function<bool(const QStringList &)> &check)
    {
        QStringList names;
        waitUntil(
            [&] {
                names = reader.namesInWindow(pid(), QStringLiteral("Dashboard"));
                return check(names);
            },
            stepMs);
        return names;
    }

    TrayHost trayHost;
    AccessibleWindowReader reader;
};

TEST_F(DashboardEndToEnd, TrayOpensTheDashboardOnAYearOfUsageAndADictationShowsUpWhileItIsOpen)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session: " << reader.failure().toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    const std::vector<UsageEvent> year = yearOfUsage(now);
    ASSERT_TRUE(StoredEventList<UsageEvent>(std::make_shared<FileUserDefaults>(), UsageAnalyticsService::kStorageKey)
                    .persist(year));
    const Figures today = figuresSince(year, localDate(now.date(), QTime(0, 0)));
    const Figures month = figuresSince(year, localDate(QDate(now.date().year(), now.date().month(), 1), QTime(0, 0)));
    qint64 allWords = 0;
    qint64 textEditor = 0;
    for (const UsageEvent &event : year) {
        allWords += event.wordCount;
        textEditor += event.targetAppName == QStringLiteral("Text Editor") ? 1 : 0;
    }
    ASSERT_EQ(today.recordings, 3);

    trayHost.start();
    TextPeer editor(QStringLiteral("quillane-e2e-dashboard-editor"));
    ASSERT_TRUE(editor.start());
    startQuillane();

    // Opened as a user opens it: the tray icon, then "Dashboard" in the popover.
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
        << "quillane's icon never appeared in trayer's panel";
    EXPECT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^Dashboard$")).empty());
    click(icon->center());
    std::optional<QRect> popover;
    ASSERT_TRUE(waitUntil([&] { return (popover = popoverGeometry(pid())).has_value(); }, stepMs))
        << "no popover after a click on the tray icon";
    captureScreen(QStringLiteral("dashboard-1-popover"));
    click(dashboardButtonCenter(*popover));
    std::map<QString, QRect> dashboards;
    ASSERT_TRUE(waitUntil(
        [&] { return !(dashboards = visibleWindowsOf(pid(), QStringLiteral("^Dashboard$"))).empty(); }, stepMs))
        << "no window titled Dashboard after the popover's Dashboard button";
    ASSERT_EQ(dashboards.size(), 1u);
    const QString dashboardWindow = dashboards.begin()->first;
    EXPECT_GE(dashboards.begin()->second.width(), 980);
    EXPECT_GE(dashboards.begin()->second.height(), 640);

    // The stored year, as the overview shows it.
    const QString efficiency =
        QString::asprintf("%.1f", double(allWords) / double(year.size())) + QStringLiteral(" AVG. WORDS/REC");
    QStringList names = dashboardNamesWhen(
        [&](const QStringList &shown) { return namesAfter(shown, QStringLiteral("TODAY"), 2) == today.shown(); });
    captureScreen(QStringLiteral("dashboard-2-seeded-year"));
    EXPECT_EQ(namesAfter(names, QStringLiteral("TODAY"), 2), today.shown()) << names.join(u'|').toStdString();
    EXPECT_EQ(namesAfter(names, QStringLiteral("THIS MONTH"), 2), month.shown()) << names.join(u'|').toStdString();
    EXPECT_TRUE(names.contains(efficiency)) << efficiency.toStdString() << " in " << names.join(u'|').toStdString();
    // The text editor received most, and comes first.
    EXPECT_EQ(namesAfter(names, QStringLiteral("TOP DESTINATION APPS"), 3),
              (QStringList{QStringLiteral("Top Destination Apps"), QStringLiteral("Text Editor"),
                           QString::number(textEditor) + QStringLiteral(" rec")}))
        << names.join(u'|').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("No dictation activity yet. Your recent inserts will show up here.")));

    // A dictation into another application while the dashboard stays open.
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(editor.waitForText(typedText, stepMs)) << editor.text().toStdString();
    const Figures after{today.recordings + 1, today.words + wordCount(typedText)};
    names = dashboardNamesWhen([&](const QStringList &shown) {
        return namesAfter(shown, QStringLiteral("TODAY"), 2) == after.shown()
            && namesAfter(shown, QStringLiteral("RECENT ACTIVITY"), 1) == QStringList{typedText};
    });
    EXPECT_EQ(namesAfter(names, QStringLiteral("TODAY"), 2), after.shown()) << names.join(u'|').toStdString();
    EXPECT_EQ(namesAfter(names, QStringLiteral("RECENT ACTIVITY"), 1), QStringList{typedText})
        << names.join(u'|').toStdString();
    EXPECT_EQ(editor.text(), typedText);

    // The same window all along: nothing was reopened.
    dashboards = visibleWindowsOf(pid(), QStringLiteral("^Dashboard$"));
    ASSERT_EQ(dashboards.size(), 1u);
    EXPECT_EQ(dashboards.begin()->first, dashboardWindow);
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dashboardWindow});
    spin(500);
    captureScreen(QStringLiteral("dashboard-3-after-dictation"));

    // The analytics tab opens on the heatmap of the whole year, and its tiles
    // total every day of it, the new dictation included.
    std::optional<QRect> analytics;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (analytics = reader.screenRectOf(pid(), QStringLiteral("Dashboard"), QStringLiteral("Analytics")))
                .has_value();
        },
        stepMs));
    click(analytics->center());
    const QStringList yearTotals{QString::number(year.size() + 1), QStringLiteral("WORDS"),
                                 QString::number(allWords + wordCount(typedText))};
    names = dashboardNamesWhen(
        [&](const QStringList &shown) { return namesAfter(shown, QStringLiteral("RECORDINGS"), 3) == yearTotals; });
    EXPECT_EQ(namesAfter(names, QStringLiteral("RECORDINGS"), 3), yearTotals) << names.join(u'|').toStdString();
    spin(300);
    captureScreen(QStringLiteral("dashboard-4-analytics-year"));
}

} // namespace
} // namespace quillane::test
