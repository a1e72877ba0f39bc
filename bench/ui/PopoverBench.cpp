// The tray popover's costs, offscreen:
//  - click_to_painted: from the request to show it (what a click on the tray
//    icon asks for) to the end of its first painted frame, goal under 50 ms.
//    "reopen" is the everyday case: the state changed while it was hidden (a
//    dictation finished), so it redraws before it shows. "fresh" is a new
//    popover, as on the first click after the program started. The
//    appearance hook reads the permissions from the system, as the running
//    program does.
//  - idle: timer events and repaints of the tray's objects in one second
//    without input (goal: none).

#include "app/AppState.h"
#include "services/system/PermissionService.h"
#include "ui/menubar/MenuBarIconView.h"
#include "ui/menubar/MenuBarPopover.h"
#include "ui/menubar/MenuBarPopoverActions.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace quillane;
using namespace quillane::ui;

// The controller's side of the popover, reduced to what an opening asks for.
class SnapshotActions final : public MenuBarPopoverActions {
public:
    explicit SnapshotActions(AppState &state)
        : m_state(state)
    {
    }
    void refreshEnvironmentSnapshot() override { m_state.setPermissions(m_permissions.currentPermissions()); }
    void refreshSetupState() override { refreshEnvironmentSnapshot(); }
    bool shouldPresentOnboardingFromMenuBar() override { return false; }
    void presentOnboardingWindowOnRequest() override {}
    void presentOnboardingWindowFromMenuBar() override {}
    bool offersOnboardingFromMenuBar() override { return false; }
    void downloadAvailableAppUpdate() override {}
    void openDownloadedAppUpdate() override {}
    void toggleRecordingFromMenuBar() override {}
    void toggleRecordingWithDefaultTarget() override {}
    void cancelProcessing() override {}
    void discardKeptRecording() override {}
    void copyUntypedTranscript(qsizetype) override {}
    void openWindow(const QString &) override {}
    void quit() override {}

private:
    AppState &m_state;
    PermissionService m_permissions;
};

// Notes the end of its own painting; the children paint in the same pass, so
// the event loop turn that ran it returns with the whole frame drawn.
class TimedPopover final : public MenuBarPopover {
public:
    using MenuBarPopover::MenuBarPopover;
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        MenuBarPopover::paintEvent(event);
        painted = true;
    }
};

void readyState(AppState &state)
{
    state.setIsModelReady(true);
    state.setIsWhisperCLIReady(true);
    state.setIsGemmaRuntimeReady(true);
    PermissionSnapshot granted;
    granted.microphoneAuthorized = true;
    granted.accessibilityAuthorized = true;
    state.setPermissions(granted);
}

// A tray icon at the top right of a 1280 by 800 screen.
const QRect iconGeometry(1250, 2, 22, 22);

void openAndWaitForPaint(TimedPopover &popover)
{
    popover.painted = false;
    popover.popupAt(iconGeometry, iconGeometry.center());
    while (!popover.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void closePopover(TimedPopover &popover)
{
    popover.close();
    QCoreApplication::processEvents();
}

void BM_PopoverClickToPainted(benchmark::State &state)
{
    const bool fresh = state.range(0) == 1;
    AppState appState(AppSettings::defaultValue());
    readyState(appState);
    SnapshotActions actions(appState);
    auto popover = std::make_unique<TimedPopover>(appState, actions);
    qint64 dictations = 0;
    QElapsedTimer elapsed;
    for (auto _ : state) {
        state.PauseTiming();
        closePopover(*popover);
        if (fresh) {
            popover = std::make_unique<TimedPopover>(appState, actions);
        }
        // A dictation finished while the popover was hidden.
        ++dictations;
        appState.setSessionWordCount(dictations * 12);
        appState.setLastTranscriptionConfidence(0.9);
        appState.setLastTranscript(
            QStringLiteral("Dictation %1: the quick brown fox jumps over the lazy dog while its friends watch "
                           "from across the river bank, and then it does so again and again.")
                .arg(dictations)
                .repeated(3));
        state.ResumeTiming();
        openAndWaitForPaint(*popover);
    }
    closePopover(*popover);
}
BENCHMARK(BM_PopoverClickToPainted)->Arg(0)->Arg(1)->ArgName("fresh")->Unit(benchmark::kMillisecond)->MinTime(2.0);

class IdleCounter : public QObject {
public:
    int timers = 0;
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        timers += event->type() == QEvent::Timer;
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// The icon and a closed popover, one idle second.
void BM_TrayIdleSecond(benchmark::State &state)
{
    AppState appState(AppSettings::defaultValue());
    readyState(appState);
    SnapshotActions actions(appState);
    TimedPopover popover(appState, actions);
    MenuBarIconView icon;
    icon.show();
    openAndWaitForPaint(popover);
    closePopover(popover);
    IdleCounter counter;
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        counter.timers = 0;
        counter.paints = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        state.counters["timer_events"] = counter.timers;
        state.counters["paints"] = counter.paints;
    }
    qApp->removeEventFilter(&counter);
}
BENCHMARK(BM_TrayIdleSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
