#pragma once

#include <QString>
#include <QStringList>

#include <qcorotask.h>

namespace quillane::desktop {

// The `xdotool` program, the last resort for activating a window and pressing
// the paste keys. Always started with an argument list, never through a shell.
class Xdotool {
public:
    // `displayName` is given to the child as DISPLAY (empty: inherit).
    explicit Xdotool(QString displayName = {}, QString program = QStringLiteral("xdotool"));

    struct Outcome {
        bool launched = false;
        int exitCode = -1;
        bool succeeded() const { return launched && exitCode == 0; }
    };
    // Runs it with these arguments and waits, without blocking the event loop,
    // until it exits (or 10 s pass, when it is stopped and counts as failed).
    QCoro::Task<Outcome> run(QStringList arguments) const;

    // An extended regular expression (xdotool's `search` patterns) that
    // matches exactly one of `texts`, case-insensitively, with every
    // metacharacter escaped.
    static QString exactPattern(const QStringList &texts);

    QString program() const { return m_program; }

private:
    QString m_displayName;
    QString m_program;
};

} // namespace quillane::desktop
