#pragma once

#include "models/RefinementModels.h"

#include <vector>

namespace quillane {

// The refinement settings one dictation is refined with. The application
// shell builds a fresh one from the stored settings for every refinement.
struct TranscriptRefinementConfig {
    // Commands to run when the dictation requests none.
    std::vector<RefinementCommand> enabledCommands;
    // How many kinds of filler words are removed; the settings keep it within 0…1.
    double fillerRemovalAggressiveness = 0.6;
    // Applied in list order.
    std::vector<PersonalDictionaryTerm> personalDictionary;
    // Applied in list order.
    std::vector<SnippetTemplate> snippetTemplates;
    // Candidates for the style stage, in list order.
    std::vector<StyleProfile> styleProfiles;

    // The default local pipeline, aggressiveness 0.6 and empty lists.
    static TranscriptRefinementConfig defaultConfig();

    bool operator==(const TranscriptRefinementConfig &other) const;
};

} // namespace quillane
