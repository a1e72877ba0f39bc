#pragma once

#include "services/language/SpellChecking.h"

#include <memory>

namespace quillane {

// The system spell checker, opened on the first word it is asked about:
// loading a Hunspell dictionary takes about a tenth of a second, which start-up
// should not wait for when the first unknown-word check comes after a dictation.
class LazySpellChecker final : public SpellChecking {
public:
    bool isKnownWord(const QString &word) override
    {
        if (!m_checker) {
            m_checker = std::make_unique<EnchantSpellChecker>();
        }
        return m_checker->isKnownWord(word);
    }

private:
    std::unique_ptr<EnchantSpellChecker> m_checker;
};

} // namespace quillane
