#pragma once

// Applies envelopes pulled from other computers to the local settings: one
// winner per artifact, then the winners in clock order by the rules of their
// kind. Changes of single list items and of the two settings records are all
// kept and applied in clock order: their own update times decide between
// them (field by field for the records, SyncSettingFields.h), so a computer
// reaches the same settings whether it pulls them in one pass or in several,
// and whatever their clocks say. Nothing here fails; an envelope that cannot
// be used changes nothing.

#include "core/SyncServices.h"

namespace quillane {

class ProfileSyncMergeService final : public ProfileSyncMerging {
public:
    using ProfileSyncMerging::merge;
    AppSettings merge(const AppSettings &current, const std::vector<SyncEnvelope> &envelopes,
                      SettingFieldTimes &fieldTimes) const override;
    bool mergeInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes,
                   SettingFieldTimes &fieldTimes) const override;
    bool mergeInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes, SettingFieldTimes &fieldTimes,
                   std::unique_ptr<ListMergeMemory> &memory) const override;

    // One winner per artifact key (every change of a single list item or a
    // settings record is kept), sorted by clock then update time.
    static std::vector<SyncEnvelope> collapseConflicts(const std::vector<SyncEnvelope> &envelopes);
};

} // namespace quillane
