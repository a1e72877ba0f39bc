// The tray as a user meets it, with the real quillane program in a desktop
// session whose panel is trayer: the icon sits in the panel, a click opens
// the popover beside it, its record button starts a dictation and stops it
// again, the words reach the application that was in front, and "Quit
// Quillane" ends the program. Without any tray the program says so and shows
// its dashboard instead.

#include "Peers.h"
#include "QuillaneSession.h"

#include "core/WordCount.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <X11/Xlib.h>

#include <optional>

namespace quillane::test {
namespace {

const QString noTrayNotice =
    QStringLiteral("Quillane: The desktop has no system tray; Quillane opens its dashboard instead.");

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

// Whether some client holds the tray selection of screen 0 (what Qt asks
// before it shows a tray icon).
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
    const QStringList panels =
        outputOf(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("^trayer$")})
            .split(u'\n', Qt::SkipEmptyParts);
    // 0x600006 "Quillane": ("quillane" "Quillane")  22x22+0+0  +1257+1
    static const QRegularExpression icon(QStringLiteral(
        R"re("Quillane": \("quillane" "Quillane"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re"));
    for (const QString &panel : panels) {
        const QString tree =
            outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel.trimmed()});
        const QRegularExpressionMatch match = icon.match(tree);
        if (match.hasMatch()) {
            return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                         match.captured(2).toInt());
        }
    }
    return std::nullopt;
}

// The viewable windows of a process, by their geometry on the screen.
QList<QRect> visibleWindowsOf(qint64 pid, const QString &name = {})
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"),
                          QString::number(pid)};
    if (!name.isEmpty()) {
        arguments << QStringLiteral("--name") << name;
    }
    QList<QRect> windows;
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
        windows.append(QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                             values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT"))));
    }
    return windows;
}

// The popover is the one window of the program that is 388 pixels wide.
std::optional<QRect> popoverGeometry(qint64 pid)
{
    for (const QRect &window : visibleWindowsOf(pid)) {
        if (window.width() == 388) {
            return window;
        }
    }
    return std::nullopt;
}

// Where the popover's controls are, from its bottom-right corner: the
// accessibility bus does not list a popup's contents, so the test goes by the
// popover's layout. Padding 14, footer 42 high (30 pixel buttons padded 6 and
// 8), divider 1, spacing 14, record button 36.
QPoint quitButtonCenter(const QRect &popover)
{
    return {popover.x() + popover.width() - 14 - 8 - 15, popover.y() + popover.height() - 14 - 21};
}

// The record button while no transcript or error card lies below it.
QPoint recordButtonCenter(const QRect &popover)
{
    return {popover.x() + popover.width() - 14 - 18, popover.y() + popover.height() - 14 - 42 - 14 - 1 - 14 - 18};
}

class TrayEndToEnd : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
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

    // Clicks the icon and waits for the popover; its geometry.
    QRect openPopover(const QRect &icon)
    {
        click(icon.center());
        std::optional<QRect> popover;
        EXPECT_TRUE(waitUntil([&] { return (popover = popoverGeometry(pid())).has_value(); }, stepMs))
            << "no popover after a click on the tray icon";
        return popover.value_or(QRect());
    }

    std::unique_ptr<QProcess> trayHost;
};

TEST_F(TrayEndToEnd, IconOpensThePopoverWhoseButtonsDictateIntoTheFrontApplicationAndQuit)
{
    // The engine takes a while, so the popover can be opened while it works.
    environment.insert(QStringLiteral("FAKE_WHISPER_DELAY"), QStringLiteral("2"));
    startTrayHost();
    TextPeer editor(QStringLiteral("quillane-e2e-tray-editor"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(isFrontmost(editor.pid()));
    startQuillane();

    // The icon is embedded in the panel, and the program does not think it
    // has no tray.
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
        << "quillane's icon never appeared in trayer's panel";
    captureScreen(QStringLiteral("tray-1-icon"));
    EXPECT_FALSE(quillaneOutput.contains(noTrayNotice.toUtf8()));
    EXPECT_TRUE(visibleWindowsOf(pid(), QStringLiteral("^Dashboard$")).isEmpty());

    // The popover opens right under the icon (the panel is at the top of the
    // screen), kept on the screen.
    const QRect popover = openPopover(*icon);
    ASSERT_FALSE(popover.isEmpty());
    captureScreen(QStringLiteral("tray-2-popover"));
    EXPECT_GE(popover.top(), icon->bottom());
    EXPECT_LE(popover.top(), icon->bottom() + 16);
    EXPECT_TRUE(popover.left() <= icon->center().x() && icon->center().x() <= popover.right())
        << popover.left() << ".." << popover.right() << " misses the icon at " << icon->center().x();
    const QRect screen(0, 0, 1280, 800);
    EXPECT_TRUE(screen.contains(popover));

    // "Start Recording" closes the popover and records for the application
    // that was in front before the click.
    click(recordButtonCenter(popover));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "no recording started";
    EXPECT_FALSE(popoverGeometry(pid()).has_value());
    captureScreen(QStringLiteral("tray-3-recording"));
    speak();
    spin(300);

    // While recording the same button is "Stop & Insert". The popover stays
    // open while the engine works and goes before the words are typed.
    const QRect recordingPopover = openPopover(*icon);
    captureScreen(QStringLiteral("tray-4-recording-popover"));
    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    click(recordButtonCenter(recordingPopover));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
    EXPECT_TRUE(popoverGeometry(pid()).has_value());
    EXPECT_TRUE(waitUntil([&] { return !popoverGeometry(pid()).has_value(); }, stepMs));
    const bool arrived = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("tray-5-inserted"));
    ASSERT_TRUE(arrived) << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(editor.text(), typedText) << "the words arrived more than once";
    ASSERT_TRUE(waitUntil([&] { return !usageEvents().empty(); }, stepMs));
    const std::vector<UsageEvent> events = usageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wordCount, wordCount(typedText));
    EXPECT_EQ(events[0].targetBundleIdentifier, bundleIdentifierOf(editor.pid()));
    EXPECT_TRUE(recordings().isEmpty());

    // The popover opened to watch a dictation that was stopped with the
    // shortcut: it closes before the words are typed, so they reach the
    // editor and not the popover.
    ASSERT_TRUE(editor.setText(QString(), 0));
    ASSERT_TRUE(editor.activate());
    dictate(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs));
    openPopover(*icon);
    captureScreen(QStringLiteral("tray-6-processing-popover"));
    const bool arrivedAgain = editor.waitForText(typedText, stepMs);
    captureScreen(QStringLiteral("tray-7-inserted-again"));
    ASSERT_TRUE(arrivedAgain) << editor.text().toStdString();
    EXPECT_FALSE(popoverGeometry(pid()).has_value());
    EXPECT_TRUE(waitUntil([&] { return usageEvents().size() == 2; }, stepMs));

    // "Quit Quillane" ends the program normally.
    const QRect finalPopover = openPopover(*icon);
    captureScreen(QStringLiteral("tray-8-before-quit"));
    click(quitButtonCenter(finalPopover));
    ASSERT_TRUE(waitUntil([&] { return quillane->state() == QProcess::NotRunning; }, stepMs))
        << "quillane still runs after Quit Quillane";
    EXPECT_EQ(quillane->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillane->exitCode(), 0);
}

TEST_F(TrayEndToEnd, WithoutATrayTheProgramSaysSoOnceAndShowsItsDashboard)
{
    ASSERT_FALSE(trayIsOwned());
    startQuillane();
    QList<QRect> dashboard;
    ASSERT_TRUE(waitUntil(
        [&] { return !(dashboard = visibleWindowsOf(pid(), QStringLiteral("^Dashboard$"))).isEmpty(); }, stepMs))
        << "no dashboard in place of the tray";
    captureScreen(QStringLiteral("tray-none-dashboard"));
    // With its contents: a window opened before them stays an empty 480 by 320.
    EXPECT_GT(dashboard.first().width(), 480);
    EXPECT_GT(dashboard.first().height(), 320);
    spin(500);
    EXPECT_EQ(quillaneOutput.count(noTrayNotice.toUtf8()), 1) << quillaneOutput.constData();
}

} // namespace
} // namespace quillane::test
