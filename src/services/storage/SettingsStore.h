#pragma once

#include "models/AppSettings.h"
#include "platform/foundation/UserDefaults.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillane {

// Keeps the user's one AppSettings value as JSON under "quillane.settings.v1".
// Loading never fails: absent or unreadable data gives the defaults, which are
// written back at once. Unreadable data is first copied aside under
// "quillane.settings.v1.unreadable.<UTC time>", so a user's dictionary and
// snippets can still be recovered from it; while that copy cannot be written,
// neither loading nor saving replaces the entry.
//
// Reading the whole value is costly with a large dictionary, and every
// service reads the settings afresh on every call (several times per
// dictation): the last bytes that read cleanly are kept with what they gave
// and with the store's change stamp of them. While the stamp stays, a load
// reads nothing; bytes read again and found the same cost a comparison
// instead of a decoding. A change by anyone else is seen at the next load.
//
// Settings that were meant to be stored and could not be (a read-only file:
// cloud sync keeps them with the sync state that goes with them until they
// can be written) are the current ones: load() reads them ahead of the store.
class SettingsStore {
public:
    static constexpr const char *defaultKey = "quillane.settings.v1";

    explicit SettingsStore(std::shared_ptr<UserDefaults> userDefaults, QString key = QString::fromLatin1(defaultKey));

    AppSettings load();
    // True when the settings were written.
    bool save(const AppSettings &settings);
    // The same, with `encoded` = json::compact(settings.toJson()) where the
    // caller has made it already (empty: made here).
    bool save(const AppSettings &settings, const QByteArray &encoded);

    QString key() const { return m_key; }

    // Where load() looks first: the value of the key that is kept unwritten,
    // if any. Called from any thread that loads.
    using UnwrittenValue = std::function<std::optional<QByteArray>(const QString &key)>;
    void readUnwrittenFrom(UnwrittenValue unwritten);

private:
    AppSettings normalized(AppSettings settings) const;
    bool saveLocked(const AppSettings &settings, QByteArray encoded = {});
    // Copies an entry that cannot be read aside; false when it must stay.
    bool keepUnreadable(const QByteArray &stored, const QString &reason);
    // The settings the bytes hold, normalised; `repaired` when they differ
    // from the bytes (then not kept as the last decoded). Throws JsonError.
    AppSettings decode(const QByteArray &bytes, bool &repaired);
    std::optional<AppSettings> decodedUnwritten();

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_key;
    // Bytes that decoded without needing repair, the value they gave, and
    // the change stamp they were read under (when the store gives one).
    struct Decoded {
        QByteArray bytes;
        AppSettings settings;
        std::optional<QByteArray> stamp;
    };
    std::optional<Decoded> m_lastDecoded;
    // What saveLocked() wrote last.
    QByteArray m_lastWritten;
    UnwrittenValue m_unwritten;
    // Loading and the save that may follow are one step, so two first loads
    // on two threads cannot mint two different device identifiers.
    QMutex m_mutex;
};

} // namespace quillane
