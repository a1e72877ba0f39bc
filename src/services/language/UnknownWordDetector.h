#pragma once

#include "core/ServiceInterfaces.h"
#include "services/language/SpellChecking.h"

#include <memory>

namespace quillane {

// Picks the words of a dictation that the spell checker does not know and the
// personal dictionary does not cover, ranked by how often they were spoken.
class UnknownWordDetector final : public UnknownWordDetecting {
public:
    explicit UnknownWordDetector(std::shared_ptr<SpellChecking> spellChecker);

    std::vector<UnknownWordCandidate> candidates(const QString &transcript,
                                                 const std::vector<PersonalDictionaryTerm> &existingDictionary,
                                                 const QStringList &ignoredWords, int limit) override;

    // The word rule, exposed for tests: unknown when the checker rejects the
    // token as one word and, for a hyphenated token, every part as well.
    static bool isUnknown(SpellChecking &checker, const QString &token);

private:
    std::shared_ptr<SpellChecking> m_spellChecker;
};

} // namespace quillane
