// Prints one deployment value looked up before the application object exists
// and once more after it was made, one line each ("-" when absent). The
// foundation tests copy this program into an install layout of their own.

#include "platform/foundation/DeploymentSettings.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void print(const std::optional<QString> &value)
{
    std::printf("%s\n", value ? value->toUtf8().constData() : "-");
}

} // namespace

int main(int argc, char **argv)
{
    const QString key = QStringLiteral("QUILLANE_PROBE_VALUE");
    print(quillane::DeploymentSettings::value(key));
    QCoreApplication app(argc, argv);
    print(quillane::DeploymentSettings::value(key));
    return 0;
}
