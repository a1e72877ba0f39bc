#pragma once

// Turns a settings change into envelopes: one upsert per changed singleton
// (general preferences, refinement policy), one upsert per new or changed list
// item and one delete per removed item (dictionary terms, snippets, style
// profiles). Only these parts of the settings ever travel.

#include "core/SyncServices.h"

#include <QJsonObject>

#include <memory>

namespace quillane {

// The refinement policy as it travels, with all five keys always written.
struct RefinementSyncPolicyPayload {
    std::vector<RefinementCommand> enabledRefinementCommands;
    double fillerRemovalAggressiveness = 0.6;
    bool unknownWordPromptsEnabled = true;
    qint64 unknownWordPromptLimitPerTranscript = 1;
    QStringList ignoredUnknownWords;

    static RefinementSyncPolicyPayload from(const AppSettings &settings);
    QJsonObject toJson() const;
};

class SyncArtifactDiffer {
public:
    explicit SyncArtifactDiffer(std::shared_ptr<SyncQueueManaging> syncQueue);

    // Queues what changed between `previous` and `next`; nothing unless
    // `cloudSyncEnabled` and a non-empty user ID. Returns `next` with the
    // list items that went out stamped as they travel: that is what must be
    // kept (and saved) here.
    AppSettings enqueueArtifactsIfNeeded(const AppSettings &previous, const AppSettings &next, bool cloudSyncEnabled,
                                         const std::optional<QString> &userID) const;
    // Queues every artifact as an upsert; nothing without a non-empty user
    // ID. Returns the settings with the items stamped as they travel.
    AppSettings enqueueFullSnapshot(const AppSettings &current, const std::optional<QString> &userID) const;

private:
    std::shared_ptr<SyncQueueManaging> m_syncQueue;
};

} // namespace quillane
