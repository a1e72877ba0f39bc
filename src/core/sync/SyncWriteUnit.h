#pragma once

// One unit of atomic writes of the sync state: the outbox, the clocks and
// times kept with it and, where a change touches them, the settings. Begun
// by construction; until commit() every change stays in memory, and commit()
// writes them all as one unit (a crash part-way leaves a journal that the
// next start completes). A unit that goes out of scope uncommitted (an
// exception on the way) is abandoned: memory returns to where it began and
// nothing is written. Only one unit is open at a time: beginning a second one
// inside the first throws std::logic_error, as it would otherwise cut the
// first one's writes in two.

#include "core/SyncServices.h"
#include "core/sync/SyncArtifactDiffer.h"

#include <QByteArray>
#include <QHash>
#include <QUuid>

#include <functional>
#include <utility>

namespace quillane {

// Encodes settings as json::compact(settings.toJson()) does, byte for byte,
// keeping each dictionary term's JSON from one encoding to the next: a long
// catch-up stores the settings again and again while only the terms it
// merged since changed, and encoding every term anew each time would cost
// in proportion to the whole dictionary, store after store.
class SettingsEncoder {
public:
    // Throws JsonError where the settings cannot be encoded.
    QByteArray encode(const AppSettings &settings);

private:
    // A term as last encoded, and where its JSON stands in m_encoded.
    struct KeptTerm {
        PersonalDictionaryTerm term;
        qsizetype at = 0;
        qsizetype size = 0;
    };
    // In the order of the last encoding, which the next mostly keeps: read
    // side by side with the dictionary, not looked up one by one, a store
    // of a large dictionary reads its memory in order.
    std::vector<KeptTerm> m_kept;
    QByteArray m_encoded;
};

class SyncWriteUnit {
public:
    explicit SyncWriteUnit(SyncQueueManaging &queue);
    SyncWriteUnit(const SyncWriteUnit &) = delete;
    SyncWriteUnit &operator=(const SyncWriteUnit &) = delete;
    ~SyncWriteUnit();

    // Writes what the unit changed; false when a write failed.
    bool commit();
    // Writes it together with `settings`, which `save` stores under
    // `settingsKey` (true when stored). Settings that cannot be encoded, or
    // an empty key, are stored after the rest instead of with it.
    bool commit(const AppSettings &settings, const QString &settingsKey,
                const std::function<bool(const AppSettings &)> &save);
    // The same, handing `save` the settings' JSON as the unit stores it
    // (empty where it stores none), so that it need not encode them again.
    bool commit(const AppSettings &settings, const QString &settingsKey,
                const std::function<bool(const AppSettings &, const QByteArray &encoded)> &save);
    // The same, encoding them with `encoder`.
    bool commit(const AppSettings &settings, const QString &settingsKey,
                const std::function<bool(const AppSettings &, const QByteArray &encoded)> &save,
                SettingsEncoder &encoder);
    // Ends the unit without writing anything: what it changed stays in
    // memory and is written by the next unit that commits, with the
    // settings that unit stores, which must then hold this one's too. Until
    // then nothing of the queue's state is stored, so a restart goes on from
    // before this unit. Where the unit changed the settings
    // (`settingsChanged`), a later unit that stores none writes none of it:
    // a read position stored without the settings merged before it would
    // skip them for good. For a run of merges whose settings are large,
    // which stored with every merge would cost in proportion to all they
    // hold, merge after merge.
    void commitLater(bool settingsChanged);

private:
    bool commitEncoded(const AppSettings &settings, const QString &settingsKey,
                       const std::function<bool(const AppSettings &, const QByteArray &encoded)> &save,
                       SettingsEncoder *encoder);

    SyncQueueManaging &m_queue;
    bool m_open = true;
};

struct StoredSettingsChange {
    // The settings as stored: the differ stamps what changed.
    AppSettings settings;
    bool written = false;
};

// A settings change made on this computer: its sync envelopes are queued
// (while signed in) and stored together with the settings, which `save`
// stores under `settingsKey`, as one unit: a crash between them must not
// leave a change here that never goes out, or one that goes out without
// being kept here.
StoredSettingsChange storeLocalSettingsChange(SyncQueueManaging &queue, const SyncArtifactDiffer &differ,
                                              const AppSettings &previous, const AppSettings &next, bool signedIn,
                                              const std::optional<QString> &userID, const QString &settingsKey,
                                              const std::function<bool(const AppSettings &)> &save);

} // namespace quillane
