#include "Peers.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcessEnvironment>

namespace quillane::test {

QString textPeerPath()
{
    return QStringLiteral(QUILLANE_TEXT_PEER_PATH);
}

TextPeer::TextPeer(QString name, bool accessible, Toolkit toolkit)
    : m_name(std::move(name))
    , m_accessible(accessible)
    , m_toolkit(toolkit)
{
}

TextPeer::~TextPeer()
{
    stop();
}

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
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setReadChannel(QProcess::StandardOutput);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    if (m_toolkit == Toolkit::gtk) {
        m_process->start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(QUILLANE_GTK_PEER_PATH), QStringLiteral("--name"), m_name});
    } else {
        m_process->start(QStringLiteral(QUILLANE_TEXT_PEER_PATH),
                         {QStringLiteral("--name"), m_name, QStringLiteral("--title"), m_name});
    }
    if (!m_process->waitForStarted(5000)) {
        return false;
    }
    return waitUntil([this] { return m_window != 0; }, 15000);
}

qint64 TextPeer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

void TextPeer::readOutput()
{
    m_buffer.append(m_process->readAllStandardOutput());
    qsizetype newline;
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        if (line.startsWith("text ")) {
            m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        } else if (line.startsWith("ready ")) {
            m_window = line.mid(6).toUInt();
        } else if (line == "done") {
            ++m_done;
        }
    }
}

bool TextPeer::command(const QByteArray &line)
{
    if (!m_process || m_process->state() != QProcess::Running) {
        return false;
    }
    const int before = m_done;
    m_process->write(line + '\n');
    return waitUntil([&] { return m_done > before; }, 5000);
}

bool TextPeer::waitForText(const QString &expected, int timeoutMs)
{
    return waitUntil([&] { return m_text == expected; }, timeoutMs);
}

bool TextPeer::setText(const QString &text, int cursor, int selectionStart, int selectionLength)
{
    QByteArray line = "set " + text.toUtf8().toBase64() + ' ' + QByteArray::number(cursor);
    if (selectionStart >= 0) {
        line += ' ' + QByteArray::number(selectionStart) + ' ' + QByteArray::number(selectionLength);
    }
    return command(line) && waitForText(text);
}

bool TextPeer::stallNextChange(int ms, bool undo)
{
    return command("stall " + QByteArray::number(ms) + (undo ? " undo" : ""));
}

bool TextPeer::activate()
{
    return command("activate");
}

void TextPeer::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() == QProcess::Running) {
        m_process->write("quit\n");
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

TerminalPeer::TerminalPeer() = default;

TerminalPeer::~TerminalPeer()
{
    stop();
}

bool TerminalPeer::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    const QString file = m_dir.filePath(QStringLiteral("received"));
    m_process->start(QStringLiteral("xterm"),
                     {QStringLiteral("-xrm"),
                      QStringLiteral("XTerm*VT100.translations: #override Ctrl Shift <Key>V: insert-selection(CLIPBOARD)"),
                      QStringLiteral("-geometry"), QStringLiteral("80x10"), QStringLiteral("-e"),
                      QStringLiteral(QUILLANE_TTY_RECORDER_PATH), file});
    if (!m_process->waitForStarted(5000)) {
        return false;
    }
    return waitUntil([&] { return QFile::exists(file); }, 15000);
}

qint64 TerminalPeer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray TerminalPeer::received() const
{
    QFile file(m_dir.filePath(QStringLiteral("received")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TerminalPeer::waitForReceived(const QByteArray &expected, int timeoutMs)
{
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

} // namespace quillane::test
