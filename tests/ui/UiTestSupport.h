#pragma once

#include "ui/kit/QuillaneTheme.h"
#include "ui/menubar/MenuBarPopoverActions.h"

#include <QDir>
#include <QStringList>
#include <QWidget>

namespace quillane::ui::test {

// Writes the widget's picture to <build>/screenshots/<area>/<state>.png.
inline void savePicture(QWidget &widget, const QString &area, const QString &state)
{
    const QString root = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR");
    if (root.isEmpty()) {
        return;
    }
    const QString folder = QDir(root).filePath(area);
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(state + QStringLiteral(".png")));
}

inline QString schemeName(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Puts the theme back to light after each test.
struct ScopedTheme {
    explicit ScopedTheme(AppTheme theme) { QuillaneTheme::instance().setTheme(theme); }
    ~ScopedTheme() { QuillaneTheme::instance().setTheme(AppTheme::light); }
};

// Notes every call by name; the onboarding answer is settable.
class RecordingActions final : public MenuBarPopoverActions {
public:
    QStringList calls;
    bool presentOnboarding = false;

    void refreshEnvironmentSnapshot() override { calls << QStringLiteral("refreshEnvironmentSnapshot"); }
    void refreshSetupState() override { calls << QStringLiteral("refreshSetupState"); }
    bool shouldPresentOnboardingFromMenuBar() override
    {
        calls << QStringLiteral("shouldPresentOnboardingFromMenuBar");
        return presentOnboarding;
    }
    void presentOnboardingWindowOnRequest() override { calls << QStringLiteral("presentOnboardingWindowOnRequest"); }
    void presentOnboardingWindowFromMenuBar() override
    {
        calls << QStringLiteral("presentOnboardingWindowFromMenuBar");
    }
    bool offersOnboardingFromMenuBar() override { return false; }
    void downloadAvailableAppUpdate() override { calls << QStringLiteral("downloadAvailableAppUpdate"); }
    void openDownloadedAppUpdate() override { calls << QStringLiteral("openDownloadedAppUpdate"); }
    void toggleRecordingFromMenuBar() override { calls << QStringLiteral("toggleRecordingFromMenuBar"); }
    void toggleRecordingWithDefaultTarget() override { calls << QStringLiteral("toggleRecordingWithDefaultTarget"); }
    void cancelProcessing() override { calls << QStringLiteral("cancelProcessing"); }
    void discardKeptRecording() override { calls << QStringLiteral("discardKeptRecording"); }
    void copyUntypedTranscript(qsizetype index) override
    {
        calls << QStringLiteral("copyUntypedTranscript:") + QString::number(index);
    }
    void openWindow(const QString &identifier) override { calls << QStringLiteral("openWindow:") + identifier; }
    void quit() override { calls << QStringLiteral("quit"); }
};

} // namespace quillane::ui::test
