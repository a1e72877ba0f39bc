#pragma once

#include "models/OnboardingProgress.h"
#include "platform/foundation/UserDefaults.h"

#include <memory>

namespace quillane {

// Onboarding progress under "quillane.onboarding.v1". Loading never writes:
// a document that cannot be read stays until the next save, which first
// copies it aside (as the settings store does) and leaves it in place when
// that copy cannot be written. A save of what is stored already writes
// nothing: the progress is saved on every refresh of the application's
// state, a dictation's among them, and seldom changes.
class OnboardingStore {
public:
    static constexpr const char *key = "quillane.onboarding.v1";

    explicit OnboardingStore(std::shared_ptr<UserDefaults> userDefaults);
    virtual ~OnboardingStore() = default;

    // Virtual only so that tests can hand the controller a record this
    // reader never yields (it restores no Gemma preset).
    virtual OnboardingProgress load() const;
    void save(const OnboardingProgress &progress);

private:
    std::shared_ptr<UserDefaults> m_userDefaults;
    // The document last read or written, with the store's change stamp then.
    struct Stored {
        QByteArray bytes;
        std::optional<QByteArray> stamp;
    };
    mutable std::optional<Stored> m_lastStored;
};

} // namespace quillane
