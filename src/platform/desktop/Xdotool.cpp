/*
 * Runs the external program as a child process inside a coroutine and reduces the result to an
 * Outcome. One that cannot be started leaves launched false, while a timeout or crash leaves
 * launched true with exit code -1, so succeeded() is false for both. exactPattern() is independent
 * of this and only builds a search argument.
 */
#include "platform/desktop/Xdotool.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <qcoroprocess.h>

#include <memory>

namespace quillane::desktop {

Xdotool::Xdotool(QString displayName, QString program)
    : m_displayName(std::move(displayName))
    , m_program(std::move(program))
{
}

QCoro::Task<Xdotool::Outcome> Xdotool::run(QStringList arguments) const
{
    Outcome outcome;
    // A program given with a slash is taken as a path; a bare name is looked up in PATH.
    const QString executable =
        m_program.contains(QLatin1Char('/')) ? m_program : QStandardPaths::findExecutable(m_program);
    // A program that cannot start would otherwise only be noticed when the
    // wait for its start times out.
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        co_return outcome;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!m_displayName.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), m_displayName);
    }
    process->setProcessEnvironment(env);
    auto coro = qCoro(process.get());
    process->start();
    if (!co_await coro.waitForStarted(5'000)) {
        co_return outcome;
    }
    outcome.launched = true;
    if (!co_await coro.waitForFinished(10'000)) {
        // The short second wait lets the killed child be collected before the QProcess is
        // destroyed.
        process->kill();
        co_await coro.waitForFinished(2'000);
        co_return outcome;
    }
    outcome.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    co_return outcome;
}

QString Xdotool::exactPattern(const QStringList &texts)
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QStringList escaped;
    for (const QString &text : texts) {
        QString out;
        for (const QChar c : text) {
            // Escaping comes before joining, so only the separators act as alternation: "a.b" and
            // "c+" become ^(a\.b|c\+)$.
            if (special.contains(c)) {
                out += QLatin1Char('\\');
            }
            out += c;
        }
        escaped << out;
    }
    return QStringLiteral("^(") + escaped.join(QLatin1Char('|')) + QStringLiteral(")$");
}

} // namespace quillane::desktop
