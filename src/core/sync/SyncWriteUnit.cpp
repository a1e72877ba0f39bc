#include "core/sync/SyncWriteUnit.h"

#include <bit>
#include <optional>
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
        m_kept.clear();
        m_encoded.clear();
        return json::compact(settings.toJson());
    }
    // Each term's JSON is that of the last encoding where the term is still
    // the same, found where it stood then (the terms mostly keep their order:
    // a catch-up adds its terms after the others), else made anew.
    const std::vector<PersonalDictionaryTerm> &terms = settings.personalDictionary;
    std::vector<KeptTerm> kept;
    kept.reserve(terms.size());
    std::vector<QByteArrayView> parts;
    parts.reserve(terms.size());
    std::vector<QByteArray> made;
    std::optional<QHash<QUuid, size_t>> keptAt;
    // Those whose term has been moved on: met again (an identifier twice),
    // a term is made anew.
    std::vector<bool> taken(m_kept.size(), false);
    size_t next = 0;
    qsizetype size = rest.size();
    try {
        for (const PersonalDictionaryTerm &term : terms) {
            std::optional<size_t> found;
            if (next < m_kept.size() && m_kept[next].term.id == term.id) {
                found = next;
            } else if (!m_kept.empty()) {
                if (!keptAt) {
                    keptAt.emplace();
                    keptAt->reserve(static_cast<qsizetype>(m_kept.size()));
                    for (size_t i = m_kept.size(); i > 0; --i) {
                        keptAt->insert(m_kept[i - 1].term.id, i - 1);
                    }
                }
                if (const auto at = keptAt->constFind(term.id); at != keptAt->cend()) {
                    found = *at;
                }
            }
            if (found) {
                next = *found + 1;
            }
            if (found && !taken[*found] && encodesAlike(m_kept[*found].term, term)) {
                KeptTerm &old = m_kept[*found];
                taken[*found] = true;
                parts.push_back(QByteArrayView(m_encoded).sliced(old.at, old.size));
                // Moved, not copied: a copy would write to every text it shares.
                kept.push_back(KeptTerm{std::move(old.term), 0, old.size});
            } else {
                made.push_back(json::compact(term.toJson()));
                parts.push_back(made.back());
                kept.push_back(KeptTerm{term, 0, made.back().size()});
            }
            size += parts.back().size() + 1;
        }
    } catch (const JsonError &) {
        // Terms were moved out of what was kept: it is dropped whole.
        m_kept.clear();
        m_encoded.clear();
        throw;
    }
    const qsizetype listAt = at + emptyList.size() - 1;
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append(QByteArrayView(rest).first(listAt));
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            bytes.append(',');
        }
        kept[i].at = bytes.size();
        bytes.append(parts[i]);
    }
    bytes.append(QByteArrayView(rest).sliced(listAt));
    m_kept = std::move(kept);
    m_encoded = bytes;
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
