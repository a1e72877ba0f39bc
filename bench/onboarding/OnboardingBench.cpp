// The onboarding window over a controller on the real stores of a private
// XDG folder, drawn offscreen: the time from asking for the window to its
// first paint (goal: under 150 ms) and one move between stages (goal: under
// 30 ms, the new stage laid out and painted).

#include "OfflineController.h"

#include "app/AppController.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/WindowPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace quillane;
using quillane::ui::onboarding::OnboardingView;
using quillane::ui::onboarding::WindowPresenter;

// Notes when a widget has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A controller on the real stores of a private XDG folder.
struct Fixture : bench::OfflineController {};

Fixture &fixture()
{
    static Fixture *shared = new Fixture;
    return *shared;
}

void BM_OnboardingWindowOpenedToPainted(benchmark::State &state)
{
    AppController &controller = *fixture().controller;
    for (auto _ : state) {
        WindowPresenter presenter(controller.appState(), [&controller] { return new OnboardingView(controller); });
        QElapsedTimer timer;
        timer.start();
        presenter.presentOnboardingWindowOnRequest();
        PaintWatch watch;
        while (!presenter.onboardingWindow()) {
            QCoreApplication::processEvents();
        }
        QWidget *view = presenter.onboardingWindow()->findChild<OnboardingView *>();
        view->installEventFilter(&watch);
        while (!watch.painted) {
            view->repaint();
            QCoreApplication::processEvents();
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        presenter.dismissOnboardingWindow();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OnboardingWindowOpenedToPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OnboardingStageSwitch(benchmark::State &state)
{
    AppController &controller = *fixture().controller;
    OnboardingView view(controller);
    view.resize(1100, 760);
    view.show();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // Forward through all seven screens, then back to the first.
        if (view.screenIndex() == OnboardingView::totalScreens - 1) {
            view.navigateTo(OnboardingView::RailSection::welcome);
        } else {
            view.goToNextScreen();
        }
        view.repaint();
        ++step;
    }
    state.counters["switches"] = step;
}
BENCHMARK(BM_OnboardingStageSwitch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &fixture();
    return 0;
}
