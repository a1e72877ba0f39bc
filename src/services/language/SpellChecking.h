#pragma once

#include <QString>

#include <memory>

namespace quillane {

// A spell checker that judges one word at a time.
class SpellChecking {
public:
    virtual ~SpellChecking() = default;
    // True when the checker knows `word` exactly as one word.
    virtual bool isKnownWord(const QString &word) = 0;
};

// The system spell checker: Enchant with the dictionary of the user's
// locale, en_US when that locale has none. Without any dictionary every
// word counts as known, so no one is asked about words nobody checked.
class EnchantSpellChecker final : public SpellChecking {
public:
    // `language` like "en_US"; empty takes the user's locale.
    explicit EnchantSpellChecker(const QString &language = QString());
    ~EnchantSpellChecker() override;
    EnchantSpellChecker(const EnchantSpellChecker &) = delete;
    EnchantSpellChecker &operator=(const EnchantSpellChecker &) = delete;

    bool isKnownWord(const QString &word) override;

    // The dictionary in use ("en_US"), empty when none could be opened.
    QString dictionaryLanguage() const { return m_language; }

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    QString m_language;
};

} // namespace quillane
