#include "services/storage/OnboardingStore.h"

namespace quillane {

OnboardingStore::OnboardingStore(std::shared_ptr<UserDefaults> userDefaults)
    : m_userDefaults(std::move(userDefaults))
{
}

OnboardingProgress OnboardingStore::load() const
{
    const auto stored = m_userDefaults->data(QString::fromLatin1(key));
    if (!stored) {
        return OnboardingProgress::defaultValue();
    }
    try {
        return OnboardingProgress::fromJson(json::parse(*stored));
    } catch (const JsonError &) {
        return OnboardingProgress::defaultValue();
    }
}

void OnboardingStore::save(const OnboardingProgress &progress)
{
    m_userDefaults->setData(QString::fromLatin1(key), json::compact(progress.toJson()));
}

} // namespace quillane
