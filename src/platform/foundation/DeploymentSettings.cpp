#include "platform/foundation/DeploymentSettings.h"

#include "platform/foundation/AppPaths.h"

#include <QFile>
#include <QHash>
#include <QMutex>

namespace quillane::DeploymentSettings {
namespace {

QMutex mutex;
std::optional<QHash<QString, QString>> cache;

QHash<QString, QString> readFile()
{
    QHash<QString, QString> values;
    QFile file(AppPaths::shareFolder() + QStringLiteral("/deployment.conf"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return values;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

} // namespace

std::optional<QString> value(const QString &key)
{
    const QString fromEnvironment = qEnvironmentVariable(key.toUtf8().constData()).trimmed();
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    QMutexLocker lock(&mutex);
    if (!cache) {
        cache = readFile();
    }
    const auto it = cache->constFind(key);
    if (it == cache->cend() || it->isEmpty()) {
        return std::nullopt;
    }
    return *it;
}

void reload()
{
    QMutexLocker lock(&mutex);
    cache.reset();
}

} // namespace quillane::DeploymentSettings
