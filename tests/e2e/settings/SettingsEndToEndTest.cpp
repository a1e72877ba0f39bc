// The settings window as a user meets it, with the real quillane program in a
// desktop session whose panel is trayer: the window is opened from the tray
// popover's gear button, and its controls are found over the accessibility
// bus and clicked with xdotool. A shortcut recorded in the sheet replaces the
// global grab, a dictionary term added here shapes the next dictation, the
// theme recolours the open window, "Copy JSON" puts the diagnostics report on
// the clipboard and the launch-at-login switch writes and removes the
// autostart entry.

#include "Peers.h"
#include "QuillaneSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <X11/Xlib.h>

#include <functional>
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

void xdotool(const QStringList &arguments)
{
    ASSERT_EQ(run(QStringLiteral("xdotool"), arguments), 0) << arguments.join(u' ').toStdString();
}

void click(const QPoint &point)
{
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")});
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

// The popover's gear button: the middle of the three 30 pixel buttons at the
// right of the footer (spacing 8), inside the footer's margin of 8 and the
// popover's padding of 14; the footer is 42 high.
QPoint settingsButtonCenter(const QRect &popover)
{
    return {popover.x() + popover.width() - 14 - 8 - 30 - 8 - 15, popover.y() + popover.height() - 14 - 21};
}

// A picture of one window, as the X server shows it.
QImage windowImage(const QString &window)
{
    const QString path = QDir::temp().filePath(QStringLiteral("quillane-e2e-settings-%1.png").arg(window));
    if (run(QStringLiteral("import"), {QStringLiteral("-window"), window, path}) != 0) {
        return {};
    }
    QImage image(path);
    QFile::remove(path);
    return image;
}

// The mean lightness (0 to 255) of a picture.
double meanLightness(const QImage &image)
{
    if (image.isNull()) {
        return -1;
    }
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightness();
            ++count;
        }
    }
    return count ? sum / double(count) : -1;
}

// --- The accessibility bus -------------------------------------------------------------

// Finds the named objects of a window over AT-SPI, the way a screen reader
// does. A button's name is its text, a field's the name it is announced by.
class AccessibleWindowReader {
public:
    AccessibleWindowReader()
        : m_bus(QStringLiteral("quillane-e2e-settings-a11y"))
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, stepMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(),
                                                  QStringLiteral("quillane-e2e-settings-a11y"));
        }
    }

    ~AccessibleWindowReader() { QDBusConnection::disconnectFromBus(QStringLiteral("quillane-e2e-settings-a11y")); }

    bool isConnected() const { return m_bus.isConnected(); }

    // Where the first showing object of that name lies on the screen; a label
    // counts only with `labels` (a switch and the label beside it share a name).
    std::optional<QRect> screenRectOf(qint64 pid, const QString &title, const QString &name, bool labels = false)
    {
        const auto root = window(pid, title);
        std::optional<QRect> found;
        if (root) {
            walk(*root, [&](const Node &node, const QString &text) {
                if (text == name && (labels || roleName(node) != QStringLiteral("label"))) {
                    const QRect rect = extents(node);
                    if (rect.width() > 0 && rect.height() > 0) {
                        found = rect;
                    }
                }
                return found.has_value();
            });
        }
        return found;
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

    QString roleName(const Node &node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? reply.arguments().constFirst().toString()
            : QString();
    }

    QRect extents(const Node &node)
    {
        // The coordinate type 0 is the screen.
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {quint32(0)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        int x = 0, y = 0, width = 0, height = 0;
        const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        return {x, y, width, height};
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

// --- The test ------------------------------------------------------------------------

class SettingsEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // A fixed start for the pictures, whatever the session's palette.
        settings.theme = AppTheme::light;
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

    qint64 pid() const { return quillane->processId(); }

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

    // The tray icon, then the gear of its popover; the window that opens.
    void openSettingsFromTray()
    {
        std::optional<QRect> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
            << "quillane's icon never appeared in trayer's panel";
        ASSERT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^Settings$")).empty());
        click(icon->center());
        std::optional<QRect> popover;
        ASSERT_TRUE(waitUntil([&] { return (popover = popoverGeometry(pid())).has_value(); }, stepMs))
            << "no popover after a click on the tray icon";
        click(settingsButtonCenter(*popover));
        std::map<QString, QRect> windows;
        ASSERT_TRUE(waitUntil(
            [&] { return !(windows = visibleWindowsOf(pid(), QStringLiteral("^Settings$"))).empty(); }, stepMs))
            << "no window titled Settings after the popover's gear button";
        ASSERT_EQ(windows.size(), 1u);
        settingsWindow = windows.begin()->first;
        settingsRect = windows.begin()->second;
        EXPECT_EQ(settingsRect.size(), QSize(780, 580));
    }

    // Clicks the named control of a window, scrolling the settings page with
    // the mouse wheel until it is in sight.
    void clickControl(const QString &name, const QString &title = QStringLiteral("Settings"))
    {
        std::optional<QRect> rect;
        ASSERT_TRUE(waitUntil([&] { return (rect = reader.screenRectOf(pid(), title, name)).has_value(); }, stepMs))
            << "no control named " << name.toStdString() << " in " << title.toStdString();
        if (title == QStringLiteral("Settings")) {
            const QPoint page(settingsRect.x() + 480, settingsRect.y() + 300);
            for (int turn = 0; turn < 30 && !settingsRect.adjusted(0, 8, 0, -8).contains(*rect); ++turn) {
                const bool below = rect->bottom() > settingsRect.bottom() - 8;
                xdotool({QStringLiteral("mousemove"), QString::number(page.x()), QString::number(page.y()),
                         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         below ? QStringLiteral("5") : QStringLiteral("4")});
                spin(150);
                rect = reader.screenRectOf(pid(), title, name);
                ASSERT_TRUE(rect.has_value());
            }
            ASSERT_TRUE(settingsRect.contains(rect->center())) << name.toStdString() << " stays out of sight";
        }
        click(rect->center());
    }

    void type(const QString &text)
    {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    std::unique_ptr<QProcess> trayHost;
    AccessibleWindowReader reader;
    QString settingsWindow;
    QRect settingsRect;
};

TEST_F(SettingsEndToEnd, ARecordedShortcutReplacesTheGrabAndATermAddedHereShapesTheNextDictation)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session";
    startTrayHost();
    TextPeer editor(QStringLiteral("quillane-e2e-settings-editor"));
    ASSERT_TRUE(editor.start());
    startQuillane();
    openSettingsFromTray();
    spin(300);
    captureScreen(QStringLiteral("settings-1-general"));

    // The recorder sheet: the global shortcuts are off while it shows, and
    // the combination is pressed into it as keys.
    clickControl(QStringLiteral("Record Shortcut"));
    std::map<QString, QRect> sheets;
    ASSERT_TRUE(waitUntil(
        [&] { return !(sheets = visibleWindowsOf(pid(), QStringLiteral("^Record Shortcut$"))).empty(); }, stepMs))
        << "no recorder sheet";
    EXPECT_TRUE(waitUntil([] { return !mainShortcutIsGrabbedElsewhere(); }, stepMs))
        << "the global shortcut stays grabbed while the sheet records";
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), sheets.begin()->first});
    press(QStringLiteral("ctrl+alt+k"));
    spin(300);
    captureScreen(QStringLiteral("settings-2-recorder-captured"));
    clickControl(QStringLiteral("Save"), QStringLiteral("Record Shortcut"));
    ASSERT_TRUE(waitUntil([] { return shortcutIsGrabbedElsewhere("ctrl+alt+k"); }, stepMs))
        << "the recorded shortcut was never grabbed";
    EXPECT_FALSE(mainShortcutIsGrabbedElsewhere()) << "the old shortcut is still grabbed";
    EXPECT_TRUE(waitUntil([&] { return visibleWindowsOf(pid(), QStringLiteral("^Record Shortcut$")).empty(); }, stepMs));

    // A dictionary term, typed into the Personalize tab's fields.
    clickControl(QStringLiteral("Personalize"));
    clickControl(QStringLiteral("Spoken form (e.g. john smith)"));
    type(QStringLiteral("dictation"));
    clickControl(QStringLiteral("Written form (e.g. John Smith)"));
    type(QStringLiteral("Diktat"));
    clickControl(QStringLiteral("Add Dictionary Term"));
    ASSERT_TRUE(waitUntil(
        [&] { return reader.screenRectOf(pid(), QStringLiteral("Settings"), QStringLiteral("\u201Cdictation\u201D \u2192 Diktat")).has_value(); },
        stepMs))
        << "the new term is not listed";
    spin(300);
    captureScreen(QStringLiteral("settings-3-term-added"));

    // The old shortcut now reaches the application in front and starts nothing.
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    press(QStringLiteral("ctrl+shift+space"));
    spin(1500);
    EXPECT_TRUE(recordings().isEmpty()) << "the replaced shortcut still starts a dictation";
    ASSERT_TRUE(editor.setText(QString(), 0));

    // The new one does, and the refined words carry the term.
    dictate(QStringLiteral("ctrl+alt+k"));
    const QString expected = QStringLiteral("hello, this is a Diktat test");
    ASSERT_TRUE(editor.waitForText(expected, stepMs)) << editor.text().toStdString();
    spin(1000);
    EXPECT_EQ(editor.text(), expected);
    captureScreen(QStringLiteral("settings-4-dictated-with-term"));
}

TEST_F(SettingsEndToEnd, ThemeRecoloursTheOpenWindowCopyJSONFillsTheClipboardAndLaunchAtLoginWritesTheEntry)
{
    ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in this session";
    startTrayHost();
    startQuillane();
    openSettingsFromTray();
    spin(500);

    // The theme, live: the same window, darker.
    const double light = meanLightness(windowImage(settingsWindow));
    ASSERT_GT(light, 150) << "the window does not start light";
    captureScreen(QStringLiteral("settings-5-light"));
    clickControl(QStringLiteral("Dark"));
    double dark = light;
    EXPECT_TRUE(waitUntil([&] { return (dark = meanLightness(windowImage(settingsWindow))) < 110; }, stepMs))
        << "lightness " << light << " became " << dark;
    EXPECT_EQ(visibleWindowsOf(pid(), QStringLiteral("^Settings$")).begin()->first, settingsWindow);
    captureScreen(QStringLiteral("settings-6-dark"));

    // Launch at login: the switch writes the autostart entry and removes it.
    const QString entry = xdg.configHome() + QStringLiteral("/autostart/quillane.desktop");
    ASSERT_FALSE(QFile::exists(entry));
    clickControl(QStringLiteral("Launch at login"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(entry); }, stepMs)) << "no autostart entry";
    EXPECT_TRUE(readFile(entry).contains("Exec=")) << readFile(entry).constData();
    EXPECT_TRUE(waitUntil(
        [&] { return reader.screenRectOf(pid(), QStringLiteral("Settings"), QStringLiteral("Enabled"), true).has_value(); },
        stepMs))
        << "the window does not say Enabled";
    captureScreen(QStringLiteral("settings-7-launch-at-login"));
    clickControl(QStringLiteral("Launch at login"));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(entry); }, stepMs)) << "the autostart entry stays";

    // "Copy JSON": the report, read back from the desktop clipboard.
    run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf old | xclip -selection clipboard")});
    clickControl(QStringLiteral("Diagnostics"));
    clickControl(QStringLiteral("Copy JSON"));
    QJsonObject report;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString text = outputOf(QStringLiteral("xclip"),
                                          {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            report = QJsonDocument::fromJson(text.toUtf8()).object();
            return !report.isEmpty();
        },
        stepMs))
        << "the clipboard holds no report";
    EXPECT_EQ(QFileInfo(report.value(QStringLiteral("executablePath")).toString()).canonicalFilePath(),
              QFileInfo(QStringLiteral(QUILLANE_EXECUTABLE)).canonicalFilePath());
    const QJsonObject reported = report.value(QStringLiteral("settings")).toObject();
    EXPECT_EQ(reported.value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(reported.value(QStringLiteral("whisperCLIPath")).toString(), settings.whisperCLIPath);
    spin(300);
    captureScreen(QStringLiteral("settings-8-diagnostics"));
}

} // namespace
} // namespace quillane::test
