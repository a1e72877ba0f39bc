// The overlay's costs: the word diff the grammar card computes on every
// drawing (two 500-word texts, goal under 5 ms), one painted frame of each
// face (goal under 2 ms; the grammar card also in the opaque form drawn
// without a compositing manager), and how many timer events the overlay causes in a
// second while idle and not hovered (goal: none).

#include "app/AppState.h"
#include "ui/overlay/DesktopRecordingOverlayView.h"
#include "ui/overlay/GrammarDiffBuilder.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

using namespace quillane;
using namespace quillane::ui;

// 500 words; every seventh word of the rewrite differs.
std::pair<QString, QString> fiveHundredWords()
{
    static const QStringList vocabulary{
        QStringLiteral("the"),   QStringLiteral("quick"),  QStringLiteral("brown"),   QStringLiteral("fox"),
        QStringLiteral("jumps"), QStringLiteral("over"),   QStringLiteral("lazy"),    QStringLiteral("dog"),
        QStringLiteral("while"), QStringLiteral("their"),  QStringLiteral("friends"), QStringLiteral("watched"),
        QStringLiteral("from"),  QStringLiteral("across"), QStringLiteral("river"),   QStringLiteral("bank")};
    // The fixed seed gives the same two texts in each call, so the diff and the grammar card work
    // on equal input.
    QRandomGenerator random(42);
    QStringList original;
    QStringList rewrite;
    for (int i = 0; i < 500; ++i) {
        const QString word = vocabulary[random.bounded(int(vocabulary.size()))];
        original << word;
        // Changes the words at positions 3, 10, 17 and so on up to 493, which makes 71 of 500. The
        // change is an added comma, as in "fox" and "fox,", so the texts keep the same number of
        // words.
        rewrite << (i % 7 == 3 ? word + QStringLiteral(",") : word);
    }
    return {original.join(QLatin1Char(' ')), rewrite.join(QLatin1Char(' '))};
}

void BM_WordDiffOfTwo500WordTexts(benchmark::State &state)
{
    const auto [original, rewrite] = fiveHundredWords();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GrammarDiffBuilder::build(original, rewrite));
    }
}
BENCHMARK(BM_WordDiffOfTwo500WordTexts)->Unit(benchmark::kMillisecond);

// The numeric values are the benchmark arguments and are spelled out again in the ArgName text
// below, so a new or moved face has to be changed in both places.
enum class Face { idle, idleExpanded, recording, processing, grammarCard, grammarCardWithoutCompositor };

void BM_PaintOneFrame(benchmark::State &state)
{
    // A static call that applies to the class and not to one view, made before the view exists.
    DesktopRecordingOverlayView::setAnimationsEnabled(false);
    AppState appState(AppSettings::defaultValue());
    const auto face = Face(state.range(0));
    const auto [original, rewrite] = fiveHundredWords();
    // The state is set before the view is built, because overlayFrameSize() takes the window size
    // from it.
    switch (face) {
    case Face::idle:
    case Face::idleExpanded:
        break;
    case Face::recording:
        appState.setState(DictationState::recording());
        appState.setRecordingInputLevel(0.6);
        break;
    case Face::processing:
        appState.setState(DictationState::processing(true));
        break;
    case Face::grammarCard:
    case Face::grammarCardWithoutCompositor: {
        GrammarSuggestionState card;
        card.isVisible = true;
        // The texts run to well over 900 characters, so both are cut. The rewrite keeps 300
        // characters more than the original, which gives the card a tail found only in the rewrite
        // as well as the changed words.
        card.originalText = original.left(600);
        card.suggestedText = rewrite.left(900);
        appState.setGrammarSuggestion(card);
        break;
    }
    }
    DesktopRecordingOverlayView view(appState, OverlayViewActions{});
    view.resize(overlayFrameSize(appState));
    view.show();
    if (face == Face::idleExpanded) {
        view.setHover(true);
    }
    // Without a compositing manager every kept pixel is first filled opaque.
    view.setOpaqueFallback(face == Face::grammarCardWithoutCompositor);
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The one image is reused, so it has to be cleared or each frame would be blended over the
        // last.
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        // DrawChildren without DrawWindowBackground keeps the window's background out of the
        // image, so pixels the overlay leaves alone stay transparent.
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}
BENCHMARK(BM_PaintOneFrame)
    ->Arg(int(Face::idle))
    ->Arg(int(Face::idleExpanded))
    ->Arg(int(Face::recording))
    ->Arg(int(Face::processing))
    ->Arg(int(Face::grammarCard))
    ->Arg(int(Face::grammarCardWithoutCompositor))
    ->ArgName("face(0=idle,1=expanded,2=recording,3=processing,4=grammarCard,5=grammarCardWithoutCompositor)")
    ->Unit(benchmark::kMicrosecond);

// Counts the timer events that reach the overlay's objects during one second.
class TimerCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            ++count;
        }
        // Returning false lets the event go on to its receiver, so counting doesn't stop the
        // timers from working.
        return false;
    }
};

void BM_TimerEventsPerIdleSecond(benchmark::State &state)
{
    AppState appState(AppSettings::defaultValue());
    DesktopRecordingOverlayView view(appState, OverlayViewActions{});
    view.resize(overlayFrameSize(appState));
    view.show();
    // Set after the view is shown, so the running overlay has to react to the change as it would
    // in use.
    if (state.range(0) == 1) {
        appState.setState(DictationState::recording());
    }
    TimerCounter counter;
    // A filter on the application object sees events for all objects in its thread, not just those
    // of the view.
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        counter.count = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 1000) {
            // Returns as soon as nothing is pending, or after 50 ms at most, so the outer loop
            // keeps calling it until the second is over.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // Assigned, not added up. With a single iteration the value is the count for that one
        // second.
        state.counters["timer_events_per_second"] = counter.count;
    }
    qApp->removeEventFilter(&counter);
}
BENCHMARK(BM_TimerEventsPerIdleSecond)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("recording")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
