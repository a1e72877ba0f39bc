// Time from insert() to the text being present in a peer application that is
// already frontmost: through accessibility (a Qt line edit, a GTK entry, and a
// paragraph that counts UTF-16 units under GTK as an office suite's does, its
// units told from what it reports; each shows the write at once, so the
// watch for a write applied late costs them nothing), and through the
// clipboard with synthesised keys (without the fixed 140 ms settling wait before the keys);
// then the large cases: a GTK window of 21,000 widgets, Chromium pages of 300
// and of 8,000 paragraphs with links, a textarea at the end (the larger one
// takes Chromium seconds to name its focused field, past the quick search for
// a field to write into, so the look before the paste waits for the answer
// the search left pending; Chromium's text fields offer no
// editable-text interface, so the search ends without a writable field and the
// paste follows), and a Firefox ESR textarea, whose accessibility writes are
// not to be trusted, so that it gets the paste once its field is found. The
// "pasted" counter is the share of insertions that went through the clipboard;
// the browser figures include the 140 ms wait before the paste keys.
// Runs itself inside a private Xvfb + openbox + accessibility-bus session.

#include "core/QuillaneError.h"
#include "platform/desktop/AtspiTextEditor.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TextInsertionService.h"
#include "support/DesktopSession.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <utility>

using namespace quillane;
using namespace std::chrono_literals;

namespace {

bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    return bench::spinUntil(condition, timeoutMs, 5);
}

// The peer application: a Qt window with or without accessibility, a GTK
// entry, a paragraph counting UTF-16 units under GTK, or a GTK window crowded
// with 21,000 widgets.
enum class PeerKind { qtAccessible, qtKeysOnly, gtkEntry, officeParagraph, gtkCrowded };

std::unique_ptr<bench::TextPeer> startPeer(PeerKind kind)
{
    if (kind == PeerKind::gtkEntry || kind == PeerKind::officeParagraph) {
        QStringList arguments{QStringLiteral(QUILLANE_BENCH_GTK_PEER_PATH), QStringLiteral("--name"),
                              QStringLiteral("bench-peer-gtk")};
        if (kind == PeerKind::officeParagraph) {
            arguments << QStringLiteral("--utf16-offsets");
        }
        return std::make_unique<bench::TextPeer>(QStringLiteral("/usr/bin/python3"), arguments,
                                                 bench::TextPeer::accessibleEnvironment());
    }
    if (kind == PeerKind::gtkCrowded) {
        return std::make_unique<bench::TextPeer>(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(QUILLANE_BENCH_GTK_PEER_PATH), QStringLiteral("--name"),
                        QStringLiteral("bench-peer-crowded"), QStringLiteral("--filler"), QStringLiteral("21000")},
            bench::TextPeer::accessibleEnvironment());
    }
    const QString program = QStringLiteral(QUILLANE_BENCH_PEER_PATH);
    if (kind == PeerKind::qtAccessible) {
        return std::make_unique<bench::TextPeer>(
            program, QStringList{QStringLiteral("--name"), QStringLiteral("bench-peer-a11y")},
            bench::TextPeer::accessibleEnvironment());
    }
    // No accessibility bus: the text can only arrive through the paste keys.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    return std::make_unique<bench::TextPeer>(
        program, QStringList{QStringLiteral("--name"), QStringLiteral("bench-peer-keys")}, environment);
}

// A browser showing one page whose field reports its text to a loopback
// server in this process (served from the event loop the measurement spins).
class PagePeer {
public:
    enum class Browser { chromium, firefox };
    PagePeer(Browser browser, int paragraphs)
    {
        QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench page</title></head><body>";
        for (int i = 0; i < paragraphs; ++i) {
            html += "<p>Paragraph " + QByteArray::number(i) + " of a long page, with <a href=\"#p"
                + QByteArray::number(i) + "\">a link</a> and <b>some</b> text.</p>";
        }
        html += R"(<textarea id="field" rows="4" cols="60"></textarea><script>
const field = document.getElementById('field');
let last = null;
async function tick() {
  const state = JSON.stringify({text: field.value, focused: document.hasFocus() && document.activeElement === field});
  try {
    if (state !== last) { await fetch('/value', {method: 'POST', body: state}); last = state; }
    if (await (await fetch('/command', {cache: 'no-store'})).text() === 'clear') { field.value = ''; field.focus(); }
  } catch (e) {}
  setTimeout(tick, 20);
}
window.addEventListener('load', () => { field.focus(); tick(); });
</script></body></html>)";
        m_html = html;
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
        if (browser == Browser::chromium) {
            QStringList arguments = {QStringLiteral("--force-renderer-accessibility"),
                                     QStringLiteral("--user-data-dir=") + m_profile.path(),
                                     QStringLiteral("--no-first-run"),
                                     QStringLiteral("--no-default-browser-check"),
                                     QStringLiteral("--disable-gpu"),
                                     QStringLiteral("--password-store=basic"),
                                     QStringLiteral("--disable-background-networking"),
                                     url};
            if (geteuid() == 0) {
                arguments.prepend(QStringLiteral("--no-sandbox"));
            }
            m_process.start(QStringLiteral("chromium"), arguments);
        } else {
            QFile prefs(m_profile.filePath(QStringLiteral("user.js")));
            if (prefs.open(QIODevice::WriteOnly)) {
                prefs.write("user_pref(\"accessibility.force_disabled\", -1);\n"
                            "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                            "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                            "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n");
            }
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
            m_process.setProcessEnvironment(env);
            m_process.start(QStringLiteral("firefox-esr"),
                            {QStringLiteral("--no-remote"), QStringLiteral("--profile"), m_profile.path(), url});
        }
        m_process.setStandardOutputFile(QProcess::nullDevice());
        spinUntil([this] { return m_focused; }, 60000);
    }
    ~PagePeer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    void clear()
    {
        m_clear = true;
        spinUntil([this] { return !m_clear && m_text.isEmpty() && m_focused; });
    }
    qint64 pid() const { return m_process.processId(); }
    const QString &text() const { return m_text; }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
        const QByteArray body = buffer.mid(headerEnd + 4, length);
        m_pending.remove(socket);
        QByteArray answer;
        QByteArray type = "text/plain";
        if (requestLine.startsWith("POST /value")) {
            const QJsonObject report = QJsonDocument::fromJson(body).object();
            m_text = report.value(QStringLiteral("text")).toString();
            m_focused = report.value(QStringLiteral("focused")).toBool();
        } else if (requestLine.startsWith("GET /command")) {
            answer = std::exchange(m_clear, false) ? "clear" : "";
        } else {
            answer = m_html;
            type = "text/html; charset=utf-8";
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type
                      + "\r\nContent-Length: " + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
    }

    QTemporaryDir m_profile;
    QTcpServer m_server;
    QProcess m_process;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QByteArray m_html;
    QString m_text = QStringLiteral("?");
    bool m_focused = false;
    bool m_clear = false;
};

// The insertion's error, or nothing. QCoro's waitFor never returns when the
// task it waits for throws (its event loop is never told to quit): an
// insertion that ends in an error, as a paste not known to have arrived
// does, would hold the run forever with nothing left to wake it.
QCoro::Task<std::optional<QString>> failureOf(insertion::TextInsertionService &service, QString text,
                                              std::optional<TargetApplication> target)
{
    try {
        co_await service.insert(std::move(text), std::move(target));
    } catch (const QuillaneError &error) {
        co_return error.description();
    }
    co_return std::nullopt;
}

// One insertion per iteration into `peer`, already in front, with the
// product's own timing; for the peers that take a paste at once, without the
// prescribed wait before the paste keys. The browsers keep it: their figure is
// the whole wait of a user whose words go through the paste.
template <typename AnyPeer>
void measure(benchmark::State &state, AnyPeer &peer, bool pasteWait = false)
{
    auto desktop = desktop::DesktopAccess::open();
    insertion::TextInsertionService::Timing timing;
    if (!pasteWait) {
        timing.beforePaste = 0ms; // the prescribed wait is not part of the figure
    }
    insertion::TextInsertionService service(desktop, timing);
    if (!spinUntil(
            [&] {
                const auto front = desktop.workspace->frontmostApplication();
                return front && front->processIdentifier == peer.pid();
            },
            30000)) {
        state.SkipWithError("the peer never came to the front");
        return;
    }
    const auto target =
        insertion::ApplicationTargetResolver::targetApplication(*desktop.workspace->runningApplication(peer.pid()));
    const QString text = QStringLiteral("Grüße — hello world €");
    int pasted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        peer.clear();
        desktop.pasteboard->setText(QStringLiteral("before"));
        state.ResumeTiming();
        if (const auto failure = QCoro::waitFor(failureOf(service, text, target))) {
            state.SkipWithError(("the insertion failed: " + failure->toStdString()).c_str());
            return;
        }
        if (!spinUntil([&] { return peer.text() == text; }, 20000)) {
            state.SkipWithError("the text never arrived");
            return;
        }
        state.PauseTiming();
        pasted += desktop.pasteboard->text() == text ? 1 : 0;
        state.ResumeTiming();
    }
    // How many of the insertions went through the clipboard.
    state.counters["pasted"] = benchmark::Counter(pasted, benchmark::Counter::kAvgIterations);
}

void BM_InsertThroughAccessibility(benchmark::State &state)
{
    const auto peer = startPeer(PeerKind::qtAccessible);
    measure(state, *peer);
}

void BM_InsertIntoAccessiblePeer(benchmark::State &state, PeerKind kind)
{
    const auto peer = startPeer(kind);
    measure(state, *peer);
}

void BM_InsertThroughClipboardPaste(benchmark::State &state)
{
    const auto peer = startPeer(PeerKind::qtKeysOnly);
    measure(state, *peer);
}

void BM_InsertIntoCrowdedGtkWindow(benchmark::State &state)
{
    const auto peer = startPeer(PeerKind::gtkCrowded);
    measure(state, *peer);
}

void BM_InsertIntoLongChromiumPage(benchmark::State &state, int paragraphs)
{
    PagePeer peer(PagePeer::Browser::chromium, paragraphs);
    // A page just loaded says it is busy until its accessible content is
    // built (seconds for the larger one), and has named no field by then:
    // the figure is that of a user dictating into a page already open.
    desktop::AtspiTextEditor::Timing unhurried;
    unhurried.readBudgetMs = 120000;
    desktop::AtspiTextEditor probe(unhurried);
    if (!spinUntil([&] { return QCoro::waitFor(probe.focusedText(peer.pid())).editable == true; }, 120000)) {
        state.SkipWithError("the page named no editable field in two minutes");
        return;
    }
    measure(state, peer, true);
}

void BM_InsertIntoFirefoxTextarea(benchmark::State &state)
{
    PagePeer peer(PagePeer::Browser::firefox, 0);
    measure(state, peer, true);
}

BENCHMARK(BM_InsertThroughAccessibility)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK_CAPTURE(BM_InsertIntoAccessiblePeer, gtk_entry, PeerKind::gtkEntry)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InsertIntoAccessiblePeer, office_paragraph, PeerKind::officeParagraph)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();
BENCHMARK(BM_InsertThroughClipboardPaste)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(BM_InsertIntoCrowdedGtkWindow)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK_CAPTURE(BM_InsertIntoLongChromiumPage, paragraphs_300, 300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_InsertIntoLongChromiumPage, paragraphs_8000, 8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK(BM_InsertIntoFirefoxTextarea)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runInPrivateDesktopSession<QApplication>(argc, argv);
}
