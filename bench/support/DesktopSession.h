#pragma once

// What the benchmarks that measure against other applications share: they
// run inside a private Xvfb + openbox + accessibility-bus session
// (tests/support/run-with-x11.sh), spin the event loop while they wait, and
// drive the text peer (tests/platform/desktop/peer) through its standard
// input and output.

#include "platform/desktop/peer/PeerOutput.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <functional>

namespace quillane::bench {

// Spins the event loop, at most `sliceMs` at a time, until `condition` holds;
// false once `timeoutMs` have passed without it. A tight loop rather than
// QTest::qWaitFor, which sleeps 10 ms between passes: that is coarser than the
// latencies measured.
bool spinUntil(const std::function<bool()> &condition, int timeoutMs, int sliceMs);

// Runs this program again inside a private desktop session unless it already
// is in one (the user's own session stays untouched); returns only inside it.
void enterPrivateDesktopSession(int argc, char **argv);

// The main() of a benchmark program that runs in a private desktop session
// with an `Application` (QApplication, QCoreApplication) alive.
template <typename Application>
int runInPrivateDesktopSession(int argc, char **argv)
{
    enterPrivateDesktopSession(argc, argv);
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The text peer: a window with one text field that reports every change of
// its text. Started at construction (waiting up to 30 s for its window),
// told to quit at destruction.
class TextPeer {
public:
    // The environment of a Qt peer that exposes its field through accessibility.
    static QProcessEnvironment accessibleEnvironment();

    TextPeer(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    ~TextPeer();
    TextPeer(const TextPeer &) = delete;
    TextPeer &operator=(const TextPeer &) = delete;

    // Empties the field and waits until the peer says so.
    void clear();
    // Asks the peer to bring its window to the front.
    void activate();
    qint64 pid() const { return m_process.processId(); }
    // "?" until the peer first reports its text.
    const QString &text() const { return m_output.text; }

private:
    QProcess m_process;
    test::PeerOutput m_output;
};

} // namespace quillane::bench
