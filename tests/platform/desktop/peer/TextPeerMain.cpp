// A stand-alone application with one line edit that tests type into. It reports
// every change of its text on standard output ("text <base64>") and obeys
// commands on standard input:
//   set <base64 text> <cursor> [<selection start> <selection length>]
//   stall <ms> [undo]: the next change of the text holds the event loop that
//     long after it is applied, so whoever made it (an accessibility call) gets
//     its answer late; with "undo" the change is then taken back, and so is
//     every other change until the next key press, as "refuse" does
//   refuse: changes other than through keys are taken back until the next
//     key press, as a browser's field accepts accessibility writes and keeps
//     its text
//   paste <ms> | paste drop: the next Ctrl+V finds the peer busy for that long
//     before it takes the clipboard, as a loaded machine's application would;
//     "drop" swallows it, as keys that never reach the field
//   busy <ms>: the event loop is held <ms> at a time, free for 5 ms in
//     between, as an application on a loaded machine answers late; "busy 0"
//     ends it
//   activate | quit
// Arguments: --name <application name> [--title <window title>] [--detached]
// (--detached: started by a launcher, no commands, and standard input is ignored).

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The name must be known before the application object exists: the
    // platform plugin derives WM_CLASS from it.
    QString title = QStringLiteral("Text peer");
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--name") == 0) {
            QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[i + 1]));
            qputenv("RESOURCE_NAME", argv[i + 1]);
        } else if (qstrcmp(argv[i], "--title") == 0) {
            title = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&window);
    auto *edit = new QLineEdit(&window);
    edit->setAccessibleName(QStringLiteral("peer-input"));
    layout->addWidget(edit);
    window.resize(420, 80);

    int stallMs = 0;
    bool undoAfterStall = false;
    bool refusing = false;
    bool reverting = false;
    QString shown;
    QObject::connect(edit, &QLineEdit::textChanged, [&, edit](const QString &text) {
        const QString before = std::exchange(shown, text);
        say("text " + text.toUtf8().toBase64());
        if (stallMs > 0) {
            QThread::msleep(ulong(std::exchange(stallMs, 0)));
            refusing = refusing || std::exchange(undoAfterStall, false);
        }
        if (refusing && !reverting) {
            reverting = true;
            edit->setText(before);
            reverting = false;
        }
    });

    // The line edit pastes on the key press of Ctrl+V; this sees it first.
    int pasteDelayMs = 0;
    bool dropPaste = false;
    struct PasteHold : QObject {
        int &delayMs;
        bool &drop;
        bool &refuse;
        PasteHold(int &delay, bool &dropNext, bool &refuseWrites)
            : delayMs(delay)
            , drop(dropNext)
            , refuse(refuseWrites)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::KeyPress) {
                refuse = false;
            }
            if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
                return false;
            }
            if (delayMs > 0) {
                QThread::msleep(ulong(std::exchange(delayMs, 0)));
            }
            return std::exchange(drop, false);
        }
    } pasteHold(pasteDelayMs, dropPaste, refusing);
    edit->installEventFilter(&pasteHold);

    int busyMs = 0;
    QTimer busy;
    busy.setSingleShot(true);
    busy.setInterval(5);
    QObject::connect(&busy, &QTimer::timeout, [&] {
        QThread::msleep(ulong(busyMs));
        busy.start();
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(!app.arguments().contains(QStringLiteral("--detached")));
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(newline).trimmed().split(' ');
            pending.remove(0, newline + 1);
            const QByteArray command = words.value(0);
            if (command == "set" && words.size() >= 3) {
                refusing = false;
                edit->setText(QString::fromUtf8(QByteArray::fromBase64(words.at(1))));
                edit->setCursorPosition(words.at(2).toInt());
                if (words.size() >= 5) {
                    edit->setSelection(words.at(3).toInt(), words.at(4).toInt());
                }
                say("done");
            } else if (command == "stall" && words.size() >= 2) {
                stallMs = words.at(1).toInt();
                undoAfterStall = words.value(2) == "undo";
                say("done");
            } else if (command == "refuse") {
                refusing = true;
                say("done");
            } else if (command == "paste" && words.size() >= 2) {
                dropPaste = words.at(1) == "drop";
                pasteDelayMs = dropPaste ? 0 : words.at(1).toInt();
                say("done");
            } else if (command == "busy" && words.size() >= 2) {
                busyMs = qBound(0, words.at(1).toInt(), 1000);
                if (busyMs > 0) {
                    busy.start();
                } else {
                    busy.stop();
                }
                say("done");
            } else if (command == "activate") {
                window.raise();
                window.activateWindow();
                edit->setFocus();
                say("done");
            } else if (command == "quit") {
                QApplication::quit();
            }
        }
    });

    window.show();
    window.raise();
    window.activateWindow();
    edit->setFocus();
    QTimer::singleShot(0, [&] { say("ready " + QByteArray::number(qulonglong(window.winId()))); });
    return app.exec();
}
