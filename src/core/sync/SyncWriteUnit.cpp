#include "core/sync/SyncWriteUnit.h"

namespace quillane {

SyncWriteUnit::SyncWriteUnit(SyncQueueManaging &queue)
    : m_queue(queue)
{
    m_queue.beginUnit();
}

SyncWriteUnit::~SyncWriteUnit()
{
    if (m_open) {
        m_queue.abandonUnit();
    }
}

bool SyncWriteUnit::commit()
{
    m_open = false;
    return m_queue.commitUnit({}, {}, {});
}

void SyncWriteUnit::commitLater(bool settingsChanged)
{
    m_open = false;
    m_queue.keepUnit(settingsChanged);
}

bool SyncWriteUnit::commit(const AppSettings &settings, const QString &settingsKey,
                           const std::function<bool(const AppSettings &)> &save)
{
    return commit(settings, settingsKey,
                  std::function<bool(const AppSettings &, const QByteArray &)>(
                      [&save](const AppSettings &toSave, const QByteArray &) { return save(toSave); }));
}

bool SyncWriteUnit::commit(const AppSettings &settings, const QString &settingsKey,
                           const std::function<bool(const AppSettings &, const QByteArray &encoded)> &save)
{
    QByteArray bytes;
    if (!settingsKey.isEmpty()) {
        try {
            bytes = json::compact(settings.toJson());
        } catch (const JsonError &) {
            bytes.clear();
        }
    }
    m_open = false;
    if (bytes.isEmpty()) {
        const bool written = m_queue.commitUnit({}, {}, {});
        return save(settings, bytes) && written;
    }
    return m_queue.commitUnit(settingsKey, bytes, [&] { return save(settings, bytes); });
}

StoredSettingsChange storeLocalSettingsChange(SyncQueueManaging &queue, const SyncArtifactDiffer &differ,
                                              const AppSettings &previous, const AppSettings &next, bool signedIn,
                                              const std::optional<QString> &userID, const QString &settingsKey,
                                              const std::function<bool(const AppSettings &)> &save)
{
    SyncWriteUnit unit(queue);
    StoredSettingsChange change{differ.enqueueArtifactsIfNeeded(previous, next, signedIn, userID), false};
    change.written = unit.commit(change.settings, settingsKey, save);
    return change;
}

} // namespace quillane
