// The settings window's recorder sheet on the X server: combinations typed by
// xdotool reach it as a user's keys would, with the X key code and the keysym
// of the shifted symbol.

#include "app/AppControllerHarness.h"
#include "ui/kit/ShortcutRecorderSheet.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Presses one combination (xdotool's names) into the window with the keyboard focus.
void press(const QString &keys)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    ASSERT_TRUE(test::waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

TEST(ShortcutRecorderOnX11, ShiftLevelKeysAreRecordedAsTheirKeyAndSaved)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    test::ControllerHarness harness;
    AppController &controller = harness.build();
    SettingsView view(controller);
    view.show();
    view.presentShortcutRecorder();
    ShortcutRecorderSheet *sheet = view.recorderSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == sheet->windowHandle(); }, 10000))
        << "the sheet never took the keyboard";

    // Shift turns the key's symbol into "!" and "?", which name no key.
    const struct {
        const char *keys;
        HotkeyShortcut expected;
    } cases[] = {
        {"ctrl+shift+1", HotkeyShortcut{18, 0x300}},
        {"ctrl+shift+slash", HotkeyShortcut{44, 0x300}},
        {"ctrl+shift+minus", HotkeyShortcut{27, 0x300}},
        {"ctrl+alt+k", HotkeyShortcut{40, 0x900}},
    };
    for (const auto &c : cases) {
        press(QString::fromLatin1(c.keys));
        EXPECT_TRUE(test::waitUntil([&] { return sheet->capturedShortcut() == c.expected; }))
            << c.keys << ": " << sheet->message().toStdString();
    }

    press(QStringLiteral("ctrl+shift+slash"));
    ASSERT_TRUE(test::waitUntil([&] { return sheet->capturedShortcut() == HotkeyShortcut{44, 0x300}; }));
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("shortcutSave")), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return view.recorderSheet() == nullptr; }));
    EXPECT_EQ(controller.appState().settings().shortcut, (HotkeyShortcut{44, 0x300}));
}

} // namespace
