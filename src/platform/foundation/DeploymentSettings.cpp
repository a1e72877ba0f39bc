#include "platform/foundation/DeploymentSettings.h"

#include "platform/foundation/AppPaths.h"

#include <QFile>
#include <QHash>
#include <QMutex>

namespace quillane::DeploymentSettings {
namespace {

// The file last read, with the path it was read from: a lookup made under a
// different share folder (another $QUILLANE_SHARE_DIR, say) reads afresh
// instead of answering from a file that no longer applies.
struct ReadFile {
    QString path;
    QHash<QString, QString> values;
};

QMutex mutex;
std::optional<ReadFile> cache;

QString deploymentFilePath()
{
    const QString share = AppPaths::shareFolder();
    return share.isEmpty() ? QString() : share + QStringLiteral("/deployment.conf");
}

QHash<QString, QString> readFile(const QString &path)
{
    QHash<QString, QString> values;
    if (path.isEmpty()) {
        return values;
    }
    QFile file(path);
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
    const QString path = deploymentFilePath();
    QMutexLocker lock(&mutex);
    if (!cache || cache->path != path) {
        cache = ReadFile{path, readFile(path)};
    }
    const auto it = cache->values.constFind(key);
    if (it == cache->values.cend() || it->isEmpty()) {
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
