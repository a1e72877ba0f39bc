#include "core/sync/SyncWriteUnit.h"

#include <bit>
#include <vector>

namespace quillane {

namespace {

// Whether two texts are the same to the bit; shared, as a term kept from
// the last encoding mostly shares its text with the settings' copy, without
// reading them.
bool sameBits(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Whether two terms encode alike: their fields the same to the bit (not as
// the terms compare, which takes text alike in another normal form, and a
// time of -0 for 0).
bool encodesAlike(const PersonalDictionaryTerm &a, const PersonalDictionaryTerm &b)
{
    return a.id == b.id && sameBits(a.spokenForm, b.spokenForm) && sameBits(a.writtenForm, b.writtenForm)
        && a.isCaseSensitive == b.isCaseSensitive && a.scope == b.scope
        && a.bundleIdentifier.has_value() == b.bundleIdentifier.has_value()
        && (!a.bundleIdentifier || sameBits(*a.bundleIdentifier, *b.bundleIdentifier))
        && std::bit_cast<quint64>(a.updatedAt) == std::bit_cast<quint64>(b.updatedAt);
}

} // namespace

QByteArray SettingsEncoder::encode(const AppSettings &settings)
{
    // The settings without their dictionary, then its terms where it stood.
    // A JSON object writes its members in a fixed order and a member's JSON
    // is the same wherever it stands, so the bytes are those of the whole.
    // Inside a string every quote is escaped: the empty list's key and
    // colon, quoted, appear nowhere else.
    static const QByteArray emptyList = QByteArrayLiteral("\"personalDictionary\":[]");
    AppSettings shell = settings;
    shell.personalDictionary.clear();
    QByteArray rest = json::compact(shell.toJson());
    const qsizetype at = rest.indexOf(emptyList);
    if (at < 0 || rest.indexOf(emptyList, at + 1) >= 0) {
        m_terms.clear();
        return json::compact(settings.toJson());
    }
    // The terms kept are updated where they stand, and those the settings
    // no longer hold dropped after: a long catch-up stores a dictionary that
    // only grows, and building the whole table anew with every store would
    // cost all it holds again.
    const quint64 encoding = ++m_encodings;
    qsizetype met = 0;
    std::vector<QByteArray> encoded;
    encoded.reserve(settings.personalDictionary.size());
    qsizetype size = rest.size();
    for (const PersonalDictionaryTerm &term : settings.personalDictionary) {
        auto kept = m_terms.find(term.id);
        if (kept == m_terms.end()) {
            kept = m_terms.insert(term.id, KeptTerm{term, json::compact(term.toJson()), 0});
        } else if (!encodesAlike(kept->term, term)) {
            *kept = KeptTerm{term, json::compact(term.toJson()), kept->metIn};
        }
        if (kept->metIn != encoding) {
            kept->metIn = encoding;
            ++met;
        }
        encoded.push_back(kept->encoded);
        size += kept->encoded.size() + 1;
    }
    if (m_terms.size() > met) {
        m_terms.removeIf([encoding](const auto &it) { return it.value().metIn != encoding; });
    }
    const qsizetype listAt = at + emptyList.size() - 1;
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append(QByteArrayView(rest).first(listAt));
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (i > 0) {
            bytes.append(',');
        }
        bytes.append(encoded[i]);
    }
    bytes.append(QByteArrayView(rest).sliced(listAt));
    return bytes;
}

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
    return commitEncoded(settings, settingsKey, save, nullptr);
}

bool SyncWriteUnit::commit(const AppSettings &settings, const QString &settingsKey,
                           const std::function<bool(const AppSettings &, const QByteArray &encoded)> &save,
                           SettingsEncoder &encoder)
{
    return commitEncoded(settings, settingsKey, save, &encoder);
}

bool SyncWriteUnit::commitEncoded(const AppSettings &settings, const QString &settingsKey,
                                  const std::function<bool(const AppSettings &, const QByteArray &encoded)> &save,
                                  SettingsEncoder *encoder)
{
    QByteArray bytes;
    if (!settingsKey.isEmpty()) {
        try {
            bytes = encoder ? encoder->encode(settings) : json::compact(settings.toJson());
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
