// A program told to quit by signals. It prints "ready" once its quit signals
// are handled, "quit <n>" for each one it is told of, and then:
// - "in-loop": nothing more; its orderly end never comes while the event
//   loop runs on;
// - "after-loop": leaves its event loop, prints "loop ended" and takes ten
//   minutes to end, with nothing reading its signals any more;
// - "in-order": leaves its event loop, tidies up for a second, as a real
//   program writes its settings and stops its engines, prints "ended in
//   order" and returns 0.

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
    const char *mode = argc > 1 ? argv[1] : "in-loop";
    const bool leavesTheLoop = std::strcmp(mode, "in-loop") != 0;
    const bool endsInOrder = std::strcmp(mode, "in-order") == 0;
    {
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
        for (int tenth = 0; tenth < (endsInOrder ? 10 : 6000); ++tenth) {
            ::usleep(100000);
        }
    }
    say("ended in order");
    return 0;
}
