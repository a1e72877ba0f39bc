// Time from insert() to the text being present in a peer application that is
// already frontmost: through accessibility, and through the clipboard with
// synthesised keys (without the fixed 140 ms settling wait before the keys).
// Runs itself inside a private Xvfb + openbox + accessibility-bus session.

#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TextInsertionService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace quillane;
using namespace std::chrono_literals;

namespace {

bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The peer application, driven through its standard input and output.
class Peer {
public:
    explicit Peer(bool accessible)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (accessible) {
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        } else {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        }
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype newline;
            while ((newline = m_buffer.indexOf('\n')) >= 0) {
                const QByteArray line = m_buffer.left(newline);
                m_buffer.remove(0, newline + 1);
                if (line.startsWith("text ")) {
                    m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                } else if (line.startsWith("ready")) {
                    m_ready = true;
                }
            }
        });
        const QString name = accessible ? QStringLiteral("bench-peer-a11y") : QStringLiteral("bench-peer-keys");
        m_process.start(QStringLiteral(QUILLANE_BENCH_PEER_PATH), {QStringLiteral("--name"), name});
        spinUntil([this] { return m_ready; }, 15000);
    }
    ~Peer()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    void clear()
    {
        m_process.write("set " + QByteArray() + " 0\n");
        spinUntil([this] { return m_text.isEmpty(); });
    }
    qint64 pid() const { return m_process.processId(); }
    const QString &text() const { return m_text; }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QString m_text = QStringLiteral("?");
    bool m_ready = false;
};

void measure(benchmark::State &state, bool accessible)
{
    Peer peer(accessible);
    auto desktop = desktop::DesktopAccess::open();
    insertion::TextInsertionService::Timing timing;
    timing.beforePaste = 0ms; // the prescribed wait is not part of the figure
    insertion::TextInsertionService service(desktop, timing);
    if (!spinUntil([&] {
            const auto front = desktop.workspace->frontmostApplication();
            return front && front->processIdentifier == peer.pid();
        }, 10000)) {
        state.SkipWithError("the peer never came to the front");
        return;
    }
    const auto target =
        insertion::ApplicationTargetResolver::targetApplication(*desktop.workspace->runningApplication(peer.pid()));
    const QString text = QStringLiteral("Grüße — hello world €");
    for (auto _ : state) {
        state.PauseTiming();
        peer.clear();
        state.ResumeTiming();
        QCoro::waitFor(service.insert(text, target));
        if (!spinUntil([&] { return peer.text() == text; })) {
            state.SkipWithError("the text never arrived");
            return;
        }
    }
}

void BM_InsertThroughAccessibility(benchmark::State &state) { measure(state, true); }
void BM_InsertThroughClipboardPaste(benchmark::State &state) { measure(state, false); }

BENCHMARK(BM_InsertThroughAccessibility)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_InsertThroughClipboardPaste)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QUILLANE_X11_SESSION")) {
        // Re-run inside a private desktop session; the user's own stays untouched.
        std::vector<char *> args;
        static char helper[] = QUILLANE_X11_HELPER;
        args.push_back(helper);
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        execv(helper, args.data());
        return 127;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
