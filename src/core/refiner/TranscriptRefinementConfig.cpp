/*
 * Builds the default refinement settings and compares two sets of settings field by field.
 */
#include "core/refiner/TranscriptRefinementConfig.h"

namespace quillane {

TranscriptRefinementConfig TranscriptRefinementConfig::defaultConfig()
{
    TranscriptRefinementConfig config;
    config.enabledCommands = refinementCommandDefaultLocalPipeline();
    // Repeats the member's own initializer, so a new default must be set in both places.
    config.fillerRemovalAggressiveness = 0.6;
    return config;
}

bool TranscriptRefinementConfig::operator==(const TranscriptRefinementConfig &other) const
{
    // Exact comparison: a rounding difference in the aggressiveness, or the same list entries in
    // another order, makes two configs unequal.
    return enabledCommands == other.enabledCommands && fillerRemovalAggressiveness == other.fillerRemovalAggressiveness
        && personalDictionary == other.personalDictionary && snippetTemplates == other.snippetTemplates
        && styleProfiles == other.styleProfiles;
}

} // namespace quillane
