// A program whose quit hangs. It prints "ready" once its quit signals are
// handled, "quit <n>" for each one it is told of, and then:
// - "in-loop": nothing more; its orderly end never comes while the event
//   loop runs on;
// - "after-loop": leaves its event loop, prints "loop ended" and takes ten
//   minutes to end, with nothing reading its signals any more.

#include "platform/foundation/QuitSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool leavesTheLoop = argc > 1 && std::strcmp(argv[1], "after-loop") == 0;
    quillane::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &quillane::QuitSignals::quitRequested, &app, [leavesTheLoop](int signalNumber) {
        std::printf("quit %d\n", signalNumber);
        std::fflush(stdout);
        if (leavesTheLoop) {
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    say(quitSignals.isInstalled() ? "ready" : "not installed");
    QCoreApplication::exec();
    say("loop ended");
    for (int tenth = 0; tenth < 6000; ++tenth) {
        ::usleep(100000);
    }
    return 0;
}
