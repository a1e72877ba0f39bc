// Runs one engine through the command runner and ends with the run still in
// flight, as Quillane does when the user quits or it crashes mid-dictation.
//   engine_runner_helper <engine> quit <file>   returns from main once <file> exists
//   engine_runner_helper <engine> stay          runs until it is killed

#include "services/engines/EnvironmentBootstrapService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 2;
    }
    const QString engine = QString::fromLocal8Bit(argv[1]);
    const bool quit = qstrcmp(argv[2], "quit") == 0;
    const QString readyFile = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    auto running = quillane::EnvironmentBootstrapService::runCommand(engine, {});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (quit && QFileInfo::exists(readyFile)) {
            app.quit();
        }
    });
    poll.start(10);
    return app.exec();
}
