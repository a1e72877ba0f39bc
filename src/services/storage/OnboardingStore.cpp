/*
 * Keeps one JSON progress record in UserDefaults and remembers the bytes and change stamp last
 * read or written. load() fills that memory, and save() checks it to skip a write, then renews it
 * after one. Stored JSON that fails to parse raises no error to the caller from either method.
 */
#include "services/storage/OnboardingStore.h"

#include "services/observability/QuillaneObservability.h"

namespace quillane {

OnboardingStore::OnboardingStore(std::shared_ptr<UserDefaults> userDefaults)
    : m_userDefaults(std::move(userDefaults))
{
}

OnboardingProgress OnboardingStore::load() const
{
    const QString storageKey = QString::fromLatin1(key);
    // Taken before the bytes: a change in between leaves an older stamp with them, so the next
    // save() sees a mismatch and does not skip.
    const std::optional<QByteArray> stamp = m_userDefaults->changeStamp(storageKey);
    const auto stored = m_userDefaults->data(storageKey);
    if (!stored) {
        return OnboardingProgress::defaultValue();
    }
    try {
        OnboardingProgress progress = OnboardingProgress::fromJson(json::parse(*stored));
        m_lastStored = Stored{*stored, stamp};
        return progress;
    } catch (const JsonError &) {
        return OnboardingProgress::defaultValue();
    }
}

void OnboardingStore::save(const OnboardingProgress &progress)
{
    const QString storageKey = QString::fromLatin1(key);
    const QByteArray bytes = json::compact(progress.toJson());
    const std::optional<QByteArray> stamp = m_userDefaults->changeStamp(storageKey);
    // Two absent stamps compare equal, so a stamp must be present before a match counts.
    if (stamp && m_lastStored && m_lastStored->stamp == stamp && m_lastStored->bytes == bytes) {
        return;
    }
    if (const std::optional<QByteArray> stored = m_userDefaults->data(storageKey)) {
        try {
            // Parsed only to see whether it throws; the result is dropped.
            OnboardingProgress::fromJson(json::parse(*stored));
        } catch (const JsonError &error) {
            const std::optional<QString> asideKey = copyAside(*m_userDefaults, storageKey, *stored);
            if (!asideKey) {
                QuillaneObservability::log(
                    TelemetryLevel::error, QStringLiteral("onboarding_unreadable_not_kept"),
                    QStringLiteral("Stored onboarding progress could not be read and could not "
                                   "be copied aside; it was left in place."),
                    {{QStringLiteral("key"), storageKey}, {QStringLiteral("reason"), error.message()}});
                return;
            }
            QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("onboarding_unreadable"),
                                       QStringLiteral("Stored onboarding progress could not be read; it was kept "
                                                      "aside before being replaced."),
                                       {{QStringLiteral("key"), storageKey},
                                        {QStringLiteral("backup_key"), *asideKey},
                                        {QStringLiteral("reason"), error.message()}});
        }
    }
    if (m_userDefaults->setData(storageKey, bytes)) {
        // The stamp is read again because the write may change it; with the earlier one, an
        // identical save would write again.
        m_lastStored = Stored{bytes, m_userDefaults->changeStamp(storageKey)};
    } else {
        // With nothing remembered, the next save() tries again even for the same bytes.
        m_lastStored.reset();
    }
}

} // namespace quillane
