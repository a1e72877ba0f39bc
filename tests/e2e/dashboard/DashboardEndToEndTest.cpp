// The dashboard as a user meets it, with the real quillane program in a
// desktop session whose panel is trayer: a year of usage lies in the store,
// the dashboard is opened from the tray popover's "Dashboard" button and
// shows that year's figures, and a dictation made while it stays open counts
// in "Today" and appears in the recent activity without reopening it. The
// figures are read from the window's labels over the accessibility bus.

#include "Peers.h"
#include "QuillaneSession.h"

#include "core/WordCount.h"
#include "models/JsonCoding.h"
#include "services/organization/StoredEventList.h"
#include "services/organization/UsageAnalyticsService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <X11/Xlib.h>

#include <map>
#include <optional>

namespace quillane::test {
namespace {

// --- The desktop -------------------------------------------------------------------

// Standard output of a short helper program; empty when it failed.
QString outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(stepMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void click(const QPoint &point)
{
    ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()),
                                              QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

bool trayIsOwned()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != None;
    XCloseDisplay(display);
    return owned;
}

// Where quillane's icon window sits inside trayer's windows, in screen pixels.
std::optional<QRect> trayIconGeometry()
{
    // 0x600006 "Quillane": ("quillane" "Quillane")  22x22+0+0  +1257+1
    static const QRegularExpression icon(QStringLiteral(
        R"re("Quillane": \("quillane" "Quillane"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re"));
    for (const QString &panel :
         outputOf(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("^trayer$")})
             .split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = icon.match(
            outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel.trimmed()}));
        if (match.hasMatch()) {
            return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                         match.captured(2).toInt());
        }
    }
    return std::nullopt;
}

// The viewable windows of a process (optionally by title), with their geometry.
std::map<QString, QRect> visibleWindowsOf(qint64 pid, const QString &name = {})
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(pid)};
    if (!name.isEmpty()) {
        arguments << QStringLiteral("--name") << name;
    }
    std::map<QString, QRect> windows;
    for (const QString &id : outputOf(QStringLiteral("xdotool"), arguments).split(u'\n', Qt::SkipEmptyParts)) {
        QMap<QString, int> values;
        for (const QString &line :
             outputOf(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                 .split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0) {
                values.insert(line.left(equals), line.mid(equals + 1).toInt());
            }
        }
        windows[id.trimmed()] = QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                                      values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }
    return windows;
}

// The popover is the one window of the program that is 388 pixels wide.
std::optional<QRect> popoverGeometry(qint64 pid)
{
    for (const auto &[id, window] : visibleWindowsOf(pid)) {
        if (window.width() == 388) {
            return window;
        }
    }
    return std::nullopt;
}

// The popover's "Dashboard" button: first in the footer, which lies inside
// the popover's padding of 14 with its own 8 on the left; the footer is 42
// high (30 pixel buttons padded 6).
QPoint dashboardButtonCenter(const QRect &popover)
{
    return {popover.x() + 14 + 8 + 30, popover.y() + popover.height() - 14 - 21};
}

// --- The accessibility bus -------------------------------------------------------------

// The names of a window's accessible objects in document order, read over
// AT-SPI the way a screen reader reads them. A label's name is its text.
class AccessibleWindowReader {
public:
    AccessibleWindowReader()
        : m_bus(QStringLiteral("quillane-e2e-a11y"))
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, stepMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(),
                                                  QStringLiteral("quillane-e2e-a11y"));
        }
    }

    ~AccessibleWindowReader() { QDBusConnection::disconnectFromBus(QStringLiteral("quillane-e2e-a11y")); }

    bool isConnected() const { return m_bus.isConnected(); }

    // Empty while the program or its window is not (yet) on the bus.
    QStringList namesInWindow(qint64 pid, const QString &title)
    {
        QStringList names;
        if (const auto root = window(pid, title)) {
            walk(*root, [&](const Node &, const QString &name) {
                names.append(name);
                return false;
            });
        }
        return names;
    }

    // Where the first object of that name lies on the screen.
    std::optional<QRect> screenRectOf(qint64 pid, const QString &title, const QString &name)
    {
        const auto root = window(pid, title);
        std::optional<Node> found;
        if (root) {
            walk(*root, [&](const Node &node, const QString &text) {
                if (text == name) {
                    found = node;
                }
                return found.has_value();
            });
        }
        if (!found) {
            return std::nullopt;
        }
        // The coordinate type 0 is the screen.
        const QDBusMessage reply =
            call(*found, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {quint32(0)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        int x = 0, y = 0, width = 0, height = 0;
        const QDBusArgument extents = reply.arguments().constFirst().value<QDBusArgument>();
        extents.beginStructure();
        extents >> x >> y >> width >> height;
        extents.endStructure();
        return QRect(x, y, width, height);
    }

private:
    struct Node {
        QString service;
        QString path;
    };

    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, stepMs);
    }

    std::vector<Node> children(const Node &node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        std::vector<Node> result;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return result;
        }
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Node child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            result.push_back(child);
        }
        list.endArray();
        return result;
    }

    QString name(const Node &node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }

    std::optional<Node> window(qint64 pid, const QString &title)
    {
        for (const Node &application : children({QStringLiteral("org.a11y.atspi.Registry"),
                                                 QStringLiteral("/org/a11y/atspi/accessible/root")})) {
            if (m_bus.interface()->servicePid(application.service).value() != quint32(pid)) {
                continue;
            }
            for (const Node &window : children(application)) {
                if (name(window) == title) {
                    return window;
                }
            }
        }
        return std::nullopt;
    }

    // Visits every named object below `node` in document order until `visit` says stop.
    bool walk(const Node &node, const std::function<bool(const Node &, const QString &)> &visit, int depth = 0)
    {
        if (depth > 40) {
            return false;
        }
        for (const Node &child : children(node)) {
            if (const QString text = name(child); !text.isEmpty() && visit(child, text)) {
                return true;
            }
            if (walk(child, visit, depth + 1)) {
                return true;
            }
        }
        return false;
    }

    QDBusConnection m_bus;
};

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

    void TearDown() override
    {
        QuillaneSession::TearDown();
        if (trayHost) {
            trayHost->terminate();
            if (!trayHost->waitForFinished(stepMs)) {
                trayHost->kill();
                trayHost->waitForFinished();
            }
        }
    }

    // A panel at the top right of the screen, as a desktop would have it.
    void startTrayHost()
    {
        trayHost = std::make_unique<QProcess>();
        trayHost->setProcessChannelMode(QProcess::ForwardedChannels);
        trayHost->start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                         QStringLiteral("right"), QStringLiteral("--width"), QStringLiteral("10"),
                         QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                         QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")});
        ASSERT_TRUE(trayHost->waitForStarted(stepMs));
        ASSERT_TRUE(waitUntil(trayIsOwned, stepMs)) << "trayer never took the tray selection";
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

    std::unique_ptr<QProcess> trayHost;
    AccessibleWindowReader reader;
};

TEST_F(DashboardEndToEnd, TrayOpensTheDashboardOnAYearOfUsageAndADictationShowsUpWhileItIsOpen)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session";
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

    startTrayHost();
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
    const QString efficiency = QString::asprintf("%.1f", double(allWords) / double(year.size()))
                               + QStringLiteral(" AVG. WORDS/REC");
    QStringList names = dashboardNamesWhen([&](const QStringList &shown) {
        return namesAfter(shown, QStringLiteral("TODAY"), 2) == today.shown();
    });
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
