#include "platform/foundation/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillane {
namespace {

// [0] is written by the handler, [1] read on the main thread.
int quitSocket[2] = {-1, -1};

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set by the first quit signal of any kind.
volatile std::sig_atomic_t quitAsked = 0;

// Only async-signal-safe calls: write(2), sigaction(2), raise(3), and errno
// kept for whatever the signal interrupted. A full socket (thousands of
// signals unread) drops the byte, and the quit already asked for still
// happens. A second quit signal, of whichever kind, ends the process by that
// signal's own default action: the orderly end it asked for has hung, or
// the event loop that would read the socket has already returned.
extern "C" void forwardQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (quitAsked) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
        // Blocked while this handler runs; delivered, and fatal, as it returns.
        ::raise(signalNumber);
        errno = savedErrno;
        return;
    }
    quitAsked = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(quitSocket[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitSocket) != 0) {
        quitSocket[0] = quitSocket[1] = -1;
        return;
    }
    quitAsked = 0;
    m_notifier = std::make_unique<QSocketNotifier>(quitSocket[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });

    struct sigaction action {};
    action.sa_handler = forwardQuitSignal;
    ::sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on. The handler itself ends the
    // process on a second signal of any of the kinds.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    for (const int signalNumber : handledSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    m_notifier.reset();
    ::close(quitSocket[0]);
    ::close(quitSocket[1]);
    quitSocket[0] = quitSocket[1] = -1;
}

void QuitSignals::drain()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(quitSocket[1], bytes, sizeof bytes);
        if (count <= 0) {
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            emit quitRequested(int(bytes[i]));
        }
    }
}

} // namespace quillane
