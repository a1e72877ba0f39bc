#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quillane {

// Turns SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal, a
// service manager stopping the program) into a signal on the main thread, so
// the program can end as its own Quit does: recordings deleted, settings
// written, engines ended. The handler only writes the signal's number to a
// socket, the one thing a handler may safely do; the event loop reads it.
// A second signal of any of the three kinds ends the process at once, as
// the first would have without this, should the orderly end ever hang: also
// once the event loop has returned and nothing reads the socket any more.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    // One per process: installs the handlers. Without a socket (no file
    // descriptors left) nothing is installed and the signals keep their
    // default effect.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // On the main thread, once per signal received; `signalNumber` is SIGTERM, SIGINT or SIGHUP.
    void quitRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quillane
