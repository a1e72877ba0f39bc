#pragma once

#include "core/SyncServices.h"

#include <memory>

namespace quillane {

// Which of two envelopes for one artifact wins: the greater clock, then the
// later update time, then the greater upper-case identifier; `local` when the
// two are the same envelope.
namespace SyncConflictResolver {
const SyncEnvelope &resolve(const SyncEnvelope &local, const SyncEnvelope &remote);
}

// Drains one batch of the outbox to a transport and pulls through it when
// the transport can pull.
class SyncReplayService final : public SyncReplaying {
public:
    SyncReplayService(std::shared_ptr<SyncQueueManaging> queue, std::shared_ptr<SyncTransporting> transport);

    QCoro::Task<SyncDrainReport> drainOnce(qint64 batchSize = 25) override;
    QCoro::Task<ClockPage> pullClockPage(qint64 afterLogicalClock, std::optional<QString> excludingDeviceID,
                                         std::optional<ClockRunPosition> within) override;
    QCoro::Task<std::vector<SyncEnvelope>> pullRemote(qint64 afterLogicalClock,
                                                      std::optional<QString> excludingDeviceID) override;
    bool readsByCommitTime() const override;
    QCoro::Task<CommittedPage> pullCommittedSince(Date since, std::optional<CommitPosition> after,
                                                  std::optional<qint64> limit = std::nullopt,
                                                  std::optional<CommitPosition> through = std::nullopt) override;
    QCoro::Task<std::optional<CommittedCount>> countCommittedSince(
        Date since, std::optional<CommitPosition> after, std::optional<CommitPosition> through = std::nullopt) override;
    QCoro::Task<std::optional<CommittedCount>> countClocksBetween(qint64 above, qint64 atMost) override;
    QCoro::Task<std::optional<qint64>> countNamed(std::vector<QString> documentIDs, Date since,
                                                  std::optional<CommitPosition> after,
                                                  std::optional<CommitPosition> through) override;
    QCoro::Task<std::optional<qint64>> fetchHighestClock(qint64 atMost) override;

private:
    std::shared_ptr<SyncQueueManaging> m_queue;
    std::shared_ptr<SyncTransporting> m_transport;
};

} // namespace quillane
