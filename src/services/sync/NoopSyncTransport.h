#pragma once

#include "core/SyncServices.h"

namespace quillane {

// The transport when sync is switched off by configuration: every send fails
// with "Sync transport is not configured." and nothing is pulled.
class NoopSyncTransport final : public SyncTransporting {
public:
    QCoro::Task<std::vector<QUuid>> send(std::vector<SyncEnvelope> envelopes) override;
};

} // namespace quillane
