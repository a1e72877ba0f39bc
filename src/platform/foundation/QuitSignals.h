#pragma once

#include <QObject>

#include <chrono>
#include <memory>
#include <thread>

class QSocketNotifier;

namespace quillane {

// Turns SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal, a
// service manager stopping the program) into a signal on the main thread, so
// the program can end as its own Quit does: recordings deleted, settings
// written, engines ended. The handler only writes the signal's number to a
// socket, the one thing a handler may safely do; the event loop reads it.
//
// A later signal of any of the three kinds ends the process by that signal's
// own default action, but only once the orderly end has had `quitGrace` from
// the first: a logout sends SIGTERM and SIGHUP together, and the pair must
// quit in order. One that comes sooner is held until the grace is over, and
// ends the process then if it is still there, whether the event loop still
// turns, has stopped turning or has returned; destroying this object (the
// orderly end done) lets it go.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    // What an orderly end may take before a second signal ends it: well
    // above the few hundred milliseconds it takes (engines get 250 ms from
    // SIGTERM to SIGKILL), also on a loaded machine, yet short enough for a
    // user pressing Ctrl+C twice on a quit that hangs.
    static constexpr std::chrono::milliseconds quitGrace{5000};

    // One per process: installs the handlers. Without a socket (no file
    // descriptors left) nothing is installed and the signals keep their
    // default effect.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // On the main thread, for the first signal received; `signalNumber` is SIGTERM, SIGINT or SIGHUP.
    void quitRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
    // Ends the process when a second signal came within the grace and the
    // grace runs out.
    std::thread m_watch;
};

} // namespace quillane
