/*
 * Runs other programs as child processes so that tests can type and paste into real windows: a
 * text field, a terminal, and a web page in a browser. In each class start() launches the program
 * and blocks until it gives a sign of readiness, the waitFor calls compare what it last reported
 * with an expected value, and stop(), which the destructor also calls, ends it. The reports travel
 * by a different road for each: lines on standard output, a file written inside the terminal, and
 * requests from the page to a local HTTP server. Start a peer before sending it anything.
 */
#include "Peers.h"

#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QProcessEnvironment>

#include <utility>

namespace quillane::test {

namespace {

// A peer is a program of its own (an ASan build, or Python with GTK) and
// starts, maps its window and answers a command as fast as the machine lets
// it: on one loaded three times over a start took longer than fifteen
// seconds. The waits end as soon as the peer is seen.
constexpr int peerStartMs = 60000;
// How long command() waits for the "done" of one command; the text waits take their own limits
// from their callers.
constexpr int peerAnswerMs = 30000;

} // namespace

QString textPeerPath()
{
    return QStringLiteral(QUILLANE_TEXT_PEER_PATH);
}

// Only stores the settings. The process is created in start(), which is why keepTextInCapitals()
// and takeNoText() still have an effect between the two.
TextPeer::TextPeer(QString name, bool accessible, Toolkit toolkit, int filler)
    : m_name(std::move(name))
    , m_accessible(accessible)
    , m_toolkit(toolkit)
    , m_filler(filler)
{
}

TextPeer::~TextPeer()
{
    // The output handler feeds m_output, which is declared after m_process and so would be
    // destroyed before it. Stopping here ends the process and its signals while m_output still
    // exists.
    stop();
}

// Readiness comes in two steps: the process has launched, then its "ready" line has brought a
// window id other than 0. Either step failing or timing out gives false.
bool TextPeer::start()
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_accessible) {
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    } else {
        // With no reachable session bus it never finds the accessibility bus.
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    }
    m_process->setProcessEnvironment(env);
    // Keeps warnings on standard error out of the stream that PeerOutput splits into report lines.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setReadChannel(QProcess::StandardOutput);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    // One Python script plays each toolkit other than qt, and the flags choose its behaviour. The
    // filler count, the capitals and the read-only setting are passed on in this branch only; the
    // Qt peer gets just its name, used as its window title too.
    if (m_toolkit != Toolkit::qt) {
        QStringList arguments{QStringLiteral(QUILLANE_GTK_PEER_PATH), QStringLiteral("--name"), m_name,
                              QStringLiteral("--filler"), QString::number(m_filler)};
        if (m_capitals) {
            arguments.append(QStringLiteral("--capitals"));
        }
        if (m_toolkit == Toolkit::gtkRichText) {
            arguments.append(QStringLiteral("--rich"));
        }
        if (m_readOnly) {
            arguments.append(QStringLiteral("--read-only"));
        }
        // An office document counts offsets as an office paragraph does, so officeDocument gets
        // both this flag and "--document", while officeParagraph gets this one alone.
        if (m_toolkit == Toolkit::officeParagraph || m_toolkit == Toolkit::officeDocument) {
            arguments.append(QStringLiteral("--utf16-offsets"));
        }
        if (m_toolkit == Toolkit::officeDocument) {
            arguments.append(QStringLiteral("--document"));
        }
        m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    } else {
        m_process->start(QStringLiteral(QUILLANE_TEXT_PEER_PATH),
                         {QStringLiteral("--name"), m_name, QStringLiteral("--title"), m_name});
    }
    if (!m_process->waitForStarted(peerStartMs)) {
        return false;
    }
    return waitUntil([this] { return m_output.window != 0; }, peerStartMs);
}

// 0 before start() and again after stop().
qint64 TextPeer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

void TextPeer::readOutput()
{
    // A chunk may end in the middle of a line; PeerOutput keeps the unfinished rest until the next
    // chunk completes it.
    m_output.feed(m_process->readAllStandardOutput());
}

// Sends one line and waits until the peer has answered it. True means that the peer replied
// "done", not that the command had the effect a test hopes for.
bool TextPeer::command(const QByteArray &line)
{
    // Fails at once when nobody is there to answer, instead of waiting out the whole time limit.
    if (!m_process || m_process->state() != QProcess::Running) {
        return false;
    }
    // The count is read before the line is written, so the answer cannot be missed: with 2 answers
    // so far, the wait ends when the third arrives.
    const int before = m_output.done;
    m_process->write(line + '\n');
    return waitUntil([&] { return m_output.done > before; }, peerAnswerMs);
}

bool TextPeer::waitForText(const QString &expected, int timeoutMs)
{
    // Compares the whole text with the last report, so it succeeds at once if the text is already
    // there.
    return waitUntil([&] { return m_output.text == expected; }, timeoutMs);
}

bool TextPeer::setText(const QString &text, int cursor, int selectionStart, int selectionLength)
{
    // Base64 keeps spaces and line breaks in the text from being taken for the protocol's own
    // separators. An empty text leaves two spaces in a row, as in "set  0", which the Qt peer
    // still splits into three words, the middle one empty.
    QByteArray line = "set " + text.toUtf8().toBase64() + ' ' + QByteArray::number(cursor);
    // A negative start means no selection, and both numbers are left out; the Qt peer selects only
    // when it finds five words.
    if (selectionStart >= 0) {
        line += ' ' + QByteArray::number(selectionStart) + ' ' + QByteArray::number(selectionLength);
    }
    // The plain text is reported without the bold markers, so setting "ab **cd**" waits for "ab
    // cd". Setting the text that is already there also succeeds, since the last report still
    // matches.
    return command(line) && waitForText(QString(text).remove(QStringLiteral("**")));
}

bool TextPeer::waitForRichText(const QString &expected, int timeoutMs)
{
    return waitUntil([&] { return m_output.rich == expected; }, timeoutMs);
}

// Returns once the peer has answered; wait for the text separately to see what the undo left.
bool TextPeer::undo()
{
    return command("undo");
}

bool TextPeer::refuseWrites()
{
    return command("refuse");
}

// The peer answers this command straight away and the delay begins only with the next change, so
// the caller is not held here. stallNextChange(500, true) sends "stall 500 undo".
bool TextPeer::stallNextChange(int ms, bool undo)
{
    return command("stall " + QByteArray::number(ms) + (undo ? " undo" : ""));
}

// The Qt peer limits the value to between 0 and 1000, so 5000 holds it for 1000 ms at a time.
bool TextPeer::beBusy(int ms)
{
    return command("busy " + QByteArray::number(ms));
}

// Each call replaces the one before: in the Qt peer, 0 clears both a waiting delay and a waiting
// drop.
bool TextPeer::holdNextPaste(int ms)
{
    return command(ms < 0 ? QByteArrayLiteral("paste drop") : "paste " + QByteArray::number(ms));
}

bool TextPeer::applyInsertionsLate(int ms)
{
    return command("late " + QByteArray::number(ms));
}

bool TextPeer::refuseInsertions(int count)
{
    return command("refuse-inserts " + QByteArray::number(count));
}

bool TextPeer::miscountCharacters()
{
    return command("miscount");
}

bool TextPeer::answerThePlaceLate(int ms, int count)
{
    return command("slow-place " + QByteArray::number(ms) + ' ' + QByteArray::number(count));
}

bool TextPeer::blur(int ms)
{
    return command("blur " + QByteArray::number(ms));
}

// The result tells only whether the peer answered. The xdotool step is an extra attempt whose
// failure is not reported, so a test that needs the focus has to check for it by other means.
bool TextPeer::activate()
{
    if (!command("activate")) {
        return false;
    }
    // A window manager may keep the focus where it is when an application
    // asks for it itself (openbox does when the request seems older than the
    // last click, which on a loaded machine it can): ask once more the way a
    // taskbar does, as the user clicking the window's button would.
    if (m_output.window != 0) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_output.window)});
        // With --sync xdotool waits for the window to become active, which a window manager may
        // never grant, so the wait has a limit and the tool is then killed.
        if (!xdotool.waitForFinished(10000)) {
            xdotool.kill();
            xdotool.waitForFinished(1000);
        }
    }
    return true;
}

// Asks first and kills only if the peer is still there after 3 seconds. It may be called
// repeatedly or without a start(). The last reported text and window id stay readable afterwards.
void TextPeer::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() == QProcess::Running) {
        // Written directly rather than through command(), because the Qt peer sends no "done" for
        // "quit".
        m_process->write("quit\n");
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

TerminalPeer::TerminalPeer(bool fullScreen, PasteKeys keys)
    : m_fullScreen(fullScreen)
    , m_keys(keys)
{
}

// The key setting steers only xterm's own arguments, so it is left at stock here and the chosen
// terminal keeps its installed keys.
TerminalPeer::TerminalPeer(Program program)
    : m_fullScreen(false)
    , m_keys(PasteKeys::stock)
    , m_program(program)
{
}

TerminalPeer::~TerminalPeer()
{
    stop();
}

bool TerminalPeer::start()
{
    m_process = std::make_unique<QProcess>();
    // The terminal's error messages show up in the test's own error output, while its standard
    // output is discarded.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    const QString file = m_dir.filePath(QStringLiteral("received"));
    QStringList arguments{QStringLiteral("-geometry"), QStringLiteral("80x10")};
    switch (m_keys) {
    case PasteKeys::ctrlShiftV:
        // #override replaces the binding of this one key and leaves the rest of xterm's bindings
        // as they are.
        arguments << QStringLiteral("-xrm")
                  << QStringLiteral(
                         "XTerm*VT100.translations: #override Ctrl Shift <Key>V: insert-selection(CLIPBOARD)");
        break;
    case PasteKeys::stock:
        break;
    case PasteKeys::none:
        // Only Shift+Insert needs disarming, since an installed xterm does not paste on
        // Ctrl+Shift+V. The key rings the bell instead.
        arguments << QStringLiteral("-xrm")
                  << QStringLiteral("XTerm*VT100.translations: #override Shift <Key>Insert: bell()");
        break;
    }
    if (m_fullScreen) {
        arguments << QStringLiteral("-fullscreen");
    }
    // This has to come last: xterm takes everything after -e as the command to run and its
    // arguments.
    arguments << QStringLiteral("-e") << QStringLiteral(QUILLANE_TTY_RECORDER_PATH) << file;
    // XTerm takes a paste in its locale's encoding: where no locale is set
    // (a system made by debootstrap) it would turn the words into Latin-1.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_process->setProcessEnvironment(environment);
    // The arguments gathered above are for xterm alone. The other two get their own lists, so the
    // full-screen and key settings do not reach them.
    switch (m_program) {
    case Program::xterm:
        m_process->start(QStringLiteral("xterm"), arguments);
        break;
    case Program::xfce4Terminal:
        // Its own process, not a window of one that serves the whole session.
        m_process->start(QStringLiteral("xfce4-terminal"),
                         {QStringLiteral("--disable-server"), QStringLiteral("--geometry=80x10"), QStringLiteral("-x"),
                          QStringLiteral(QUILLANE_TTY_RECORDER_PATH), file});
        break;
    case Program::qterminal:
        // qterminal takes the command as one string, so the recorder's path and the file name are
        // joined by a space into a single argument.
        m_process->start(QStringLiteral("qterminal"),
                         {QStringLiteral("-e"), QStringLiteral(QUILLANE_TTY_RECORDER_PATH " ") + file});
        break;
    }
    if (!m_process->waitForStarted(peerStartMs)) {
        return false;
    }
    // A launched terminal may not yet be running its command, so the recording file's existence is
    // taken as the sign of readiness.
    return waitUntil([&] { return QFile::exists(file); }, peerStartMs);
}

qint64 TerminalPeer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

// Reads the file afresh on each call. Empty bytes mean either that nothing has been recorded or
// that the file could not be opened.
QByteArray TerminalPeer::received() const
{
    QFile file(m_dir.filePath(QStringLiteral("received")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TerminalPeer::waitForReceived(const QByteArray &expected, int timeoutMs)
{
    // Compares the whole recording, not just its newest part, so the expected bytes must include
    // earlier input.
    return waitUntil([&] { return received() == expected; }, timeoutMs);
}

void TerminalPeer::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() == QProcess::Running) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

namespace {

// What the page last reported, shared with the server's thread.
struct PageState {
    // Guards the fields below, which the server's handler writes and the test's thread reads.
    QMutex mutex;
    QString text;
    bool focused = false;
    // Tells a page that has not reported yet from one that reported its field without the focus;
    // start() names the two cases differently.
    bool reported = false;
    // For how long the page is to hold its own thread, once it asks.
    int holdMs = 0;
};

// Each kind of field carries the id "field", by which the script finds it. The script looks again
// 40 ms after each round and posts only a changed state. It remembers a state only once the post
// went through, so a failed report is tried again in the next round.
QByteArray pageHtml(BrowserPeer::Field field, int rows)
{
    QByteArray html = R"(<!doctype html><html><head><meta charset="utf-8"><title>quillane-page</title></head><body>)";
    switch (field) {
    case BrowserPeer::Field::textarea:
        html += R"(<textarea id="field" rows="4" cols="60"></textarea>)";
        break;
    case BrowserPeer::Field::contentEditable:
        html += R"(<div id="field" contenteditable="true" style="min-height:4em;border:1px solid"></div>)";
        break;
    case BrowserPeer::Field::readOnlyTextarea:
        html += R"(<textarea id="field" rows="4" cols="60" readonly>Read me.</textarea>)";
        break;
    case BrowserPeer::Field::readOnlyInput:
        html += R"(<input id="field" size="60" value="Read me." readonly>)";
        break;
    }
    if (rows > 0) {
        html += "<ul>";
        for (int i = 0; i < rows; ++i) {
            const QByteArray n = QByteArray::number(i);
            html += "<li>Row " + n + " <a href=\"#row" + n + "\">open " + n + "</a> with some text</li>";
        }
        html += "</ul>";
    }
    // Polls rather than listening for input events: an accessibility write
    // need not raise any event in the page. Asks whether to hold its thread,
    // as a page busy with a script of its own does.
    html += R"(<script>
const field = document.getElementById('field');
const current = () => field.isContentEditable ? field.innerText : field.value;
let last = null;
async function tick() {
  const state = JSON.stringify({text: current(), focused: document.hasFocus() && document.activeElement === field});
  try {
    if (state !== last) { await fetch('/value', {method: 'POST', body: state}); last = state; }
    const hold = parseInt(await (await fetch('/hold', {cache: 'no-store'})).text());
    for (const end = Date.now() + hold; Date.now() < end;) {}
  } catch (e) {}
  setTimeout(tick, 40);
}
window.addEventListener('load', () => { field.focus(); tick(); });
</script></body></html>)";
    return html;
}

} // namespace

BrowserPeer::BrowserPeer(Browser browser, Field field, int rows)
    : m_browser(browser)
    , m_field(field)
    , m_rows(rows)
{
}

BrowserPeer::~BrowserPeer()
{
    stop();
}

bool BrowserPeer::start()
{
    // Shared by this object and the server's handler, so it lives as long as either needs it. The
    // member holds it as a void pointer because PageState is known only in this file.
    auto state = std::make_shared<PageState>();
    const QByteArray html = pageHtml(m_field, m_rows);
    m_server = std::make_unique<LocalHttpServer>();
    // The handler captures the state and the finished page but not this object, so it touches
    // nothing outside the mutex's protection.
    m_server->setHandler([state, html](const HttpRequest &request) {
        QMutexLocker lock(&state->mutex);
        if (request.path == "/value") {
            const QJsonObject report = request.json().object();
            state->text = report.value(QStringLiteral("text")).toString();
            state->focused = report.value(QStringLiteral("focused")).toBool();
            state->reported = true;
            return HttpResponse::text(200, "ok");
        }
        if (request.path == "/hold") {
            // Hands the hold to one request and clears it in the same step: with 500 waiting, the
            // page reads 500 once and 0 the next time. The 0 also tells holdPage() that the page
            // has taken it.
            return HttpResponse::text(200, QByteArray::number(std::exchange(state->holdMs, 0)));
        }
        if (request.path == "/") {
            HttpResponse page = HttpResponse::text(200, html);
            page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            return page;
        }
        return HttpResponse::text(404, "");
    });
    m_state = state;

    m_process = std::make_unique<QProcess>();
    // The browser's error output goes to the null device together with its standard output.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString url = m_server->url().toString();
    const QString profile = m_profile.path();
    if (m_browser == Browser::chromium) {
        QStringList arguments = {QStringLiteral("--force-renderer-accessibility"),
                                 QStringLiteral("--user-data-dir=") + profile,
                                 QStringLiteral("--no-first-run"),
                                 QStringLiteral("--no-default-browser-check"),
                                 QStringLiteral("--disable-gpu"),
                                 QStringLiteral("--password-store=basic"),
                                 QStringLiteral("--disable-background-networking"),
                                 QStringLiteral("--disable-component-update"),
                                 QStringLiteral("--disable-sync"),
                                 QStringLiteral("--window-size=900,600"),
                                 url};
        if (chromiumNeedsNoSandbox()) {
            arguments.prepend(QStringLiteral("--no-sandbox"));
        }
        m_process->setProcessEnvironment(env);
        m_process->start(QStringLiteral("chromium"), arguments);
    } else {
        // Firefox reads user.js as it starts, so the file must be written and closed before the
        // launch.
        QFile prefs(m_profile.filePath(QStringLiteral("user.js")));
        if (!prefs.open(QIODevice::WriteOnly)) {
            m_problem = QStringLiteral("cannot write the Firefox profile");
            return false;
        }
        prefs.write(R"(user_pref("accessibility.force_disabled", -1);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
)");
        prefs.close();
        env.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
        // The window must be a real one to receive focus and keys, even if the tests' own
        // environment asks for a headless browser.
        env.remove(QStringLiteral("MOZ_HEADLESS"));
        m_process->setProcessEnvironment(env);
        m_process->start(QStringLiteral("firefox-esr"),
                         {QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile,
                          QStringLiteral("--width"), QStringLiteral("900"), QStringLiteral("--height"),
                          QStringLiteral("600"), url});
    }
    // This limit covers only the launch of the process; loading the page has the much longer wait
    // below.
    if (!m_process->waitForStarted(10000)) {
        m_problem = QStringLiteral("the browser did not start");
        return false;
    }
    // A cold browser start on a machine loaded several times over took more
    // than a minute; a browser that quits ends the wait at once.
    const bool ready = waitUntil(
        [&] {
            // Locked anew for each check and released in between, so that the handler can store
            // the report being waited for.
            QMutexLocker lock(&state->mutex);
            return (state->reported && state->focused) || m_process->state() == QProcess::NotRunning;
        },
        240000);
    QMutexLocker lock(&state->mutex);
    // The wait also ends when the browser quits, and the focus may have gone since the last check,
    // so the conditions are tested again under the lock.
    if (!ready || !state->reported || !state->focused) {
        m_problem = m_process->state() == QProcess::NotRunning
            ? QStringLiteral("the browser quit before its page was ready")
            : state->reported ? QStringLiteral("the page loaded but its field never had the focus")
                              : QStringLiteral("the page never reported its field focused");
        return false;
    }
    return true;
}

qint64 BrowserPeer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

// Needs an earlier start(), which creates the state. After stop() it still gives the last reported
// text.
QString BrowserPeer::text() const
{
    auto state = std::static_pointer_cast<PageState>(m_state);
    QMutexLocker lock(&state->mutex);
    return state->text;
}

bool BrowserPeer::holdPage(int ms)
{
    auto state = std::static_pointer_cast<PageState>(m_state);
    {
        // The lock ends with this block. Keeping it during the wait would block both the handler
        // that clears the value and the check that looks for 0.
        QMutexLocker lock(&state->mutex);
        state->holdMs = ms;
    }
    return waitUntil(
        [&] {
            QMutexLocker lock(&state->mutex);
            return state->holdMs == 0;
        },
        30000);
}

bool BrowserPeer::waitForText(const QString &expected, int timeoutMs)
{
    return waitUntil([&] { return text() == expected; }, timeoutMs);
}

// The browser goes first, so the page has its server for as long as it runs. Closing gets 10
// seconds before the kill.
void BrowserPeer::stop()
{
    if (m_process && m_process->state() == QProcess::Running) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_server.reset();
}

} // namespace quillane::test
