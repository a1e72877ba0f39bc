/*
 * Moves a benchmark program into a private desktop session by replacing the process, then drives a
 * peer process from there. Commands go to the peer as lines on its standard input. Its reports
 * come back through the event loop, so waiting for one means spinning that loop.
 */
#include "support/DesktopSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <unistd.h>

#include <vector>

namespace quillane::bench {

bool spinUntil(const std::function<bool()> &condition, int timeoutMs, int sliceMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}

void enterPrivateDesktopSession(int argc, char **argv)
{
    // Ends the recursion: the program started again inside the session passes here, where
    // otherwise it would run the helper once more.
    if (!qEnvironmentVariableIsEmpty("QUILLANE_X11_SESSION")) {
        return;
    }
    static char helper[] = QUILLANE_X11_HELPER;
    std::vector<char *> args;
    args.push_back(helper);
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execv(helper, args.data());
    _exit(127);
}

QProcessEnvironment TextPeer::accessibleEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

TextPeer::TextPeer(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    // Not empty, so clear() cannot take a peer that has reported nothing for an emptied field.
    m_output.text = QStringLiteral("?");
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_output.feed(m_process.readAllStandardOutput()); });
    m_process.start(program, arguments);
    spinUntil([this] { return m_output.ready; }, 30000, 1);
}

TextPeer::~TextPeer()
{
    m_process.write("quit\n");
    // May block for about 6 s: 3 s for the peer to quit, 3 s more after the kill.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void TextPeer::clear()
{
    m_process.write("set  0\n");
    spinUntil([this] { return m_output.text.isEmpty(); }, 10000, 1);
}

void TextPeer::activate()
{
    m_process.write("activate\n");
}

} // namespace quillane::bench
