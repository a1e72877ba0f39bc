#include "platform/foundation/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillane {
namespace {

// [0] is written by the handler, [1] read on the main thread.
int quitSocket[2] = {-1, -1};

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared by the handler, which may run on any thread, and the watch thread:
// lock-free atomics and a semaphore are all a handler may touch.
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
// When the first quit signal came (CLOCK_MONOTONIC, ns); 0 before.
std::atomic<std::int64_t> quitAskedAtNs{0};
// A later signal held until the grace is over; 0 while none is.
std::atomic<int> heldSignal{0};
std::atomic<bool> watchStopping{false};
// Posted once for a held signal and once to stop the watch.
sem_t watchWake;

constexpr std::int64_t graceNs = std::chrono::nanoseconds(QuitSignals::quitGrace).count();

std::int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void restoreDefaultAction(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

// Only async-signal-safe calls: write(2), sigaction(2), raise(3),
// clock_gettime(2), sem_post(3), lock-free atomics, and errno kept for
// whatever the signal interrupted. A full socket (thousands of signals
// unread) drops the byte, and the quit already asked for still happens.
extern "C" void forwardQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const std::int64_t now = monotonicNs();
    std::int64_t firstAt = 0;
    if (quitAskedAtNs.compare_exchange_strong(firstAt, now)) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(quitSocket[0], &byte, 1);
    } else if (now - firstAt >= graceNs) {
        // The orderly end has had its time: this signal's own default action.
        restoreDefaultAction(signalNumber);
        // Blocked while this handler runs; delivered, and fatal, as it returns.
        ::raise(signalNumber);
    } else {
        int none = 0;
        if (heldSignal.compare_exchange_strong(none, signalNumber)) {
            ::sem_post(&watchWake);
        }
    }
    errno = savedErrno;
}

void waitOn(sem_t *semaphore)
{
    while (::sem_wait(semaphore) != 0 && errno == EINTR) {}
}

// The watch thread: sleeps until a signal is held, then until the grace from
// the first is over, and ends the process by the held signal unless the
// orderly end stopped the watch first.
void watchForHeldSignal()
{
    waitOn(&watchWake);
    if (watchStopping.load()) {
        return;
    }
    const std::int64_t graceEnds = quitAskedAtNs.load() + graceNs;
    const timespec deadline{time_t(graceEnds / 1'000'000'000), long(graceEnds % 1'000'000'000)};
    int waited = 0;
    while ((waited = ::sem_clockwait(&watchWake, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {}
    if (waited == 0 || watchStopping.load()) {
        return;
    }
    const int signalNumber = heldSignal.load();
    restoreDefaultAction(signalNumber);
    // To the process: this thread blocks the signal, another thread takes it.
    ::kill(::getpid(), signalNumber);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitSocket) != 0) {
        quitSocket[0] = quitSocket[1] = -1;
        return;
    }
    quitAskedAtNs = 0;
    heldSignal = 0;
    watchStopping = false;
    ::sem_init(&watchWake, 0, 0);
    m_notifier = std::make_unique<QSocketNotifier>(quitSocket[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });

    // The watch thread starts with every signal blocked, so the handler
    // never runs on it and the signal it sends goes to another thread.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    m_watch = std::thread(watchForHeldSignal);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    struct sigaction action {};
    action.sa_handler = forwardQuitSignal;
    ::sigemptyset(&action.sa_mask);
    // Interrupted system calls carry on.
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
    for (const int signalNumber : handledSignals) {
        restoreDefaultAction(signalNumber);
    }
    // The orderly end is done: a held signal has nothing left to end.
    watchStopping = true;
    ::sem_post(&watchWake);
    m_watch.join();
    ::sem_destroy(&watchWake);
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
