/*
 * Sends queued envelopes to a transport one batch at a time, marks the acknowledged ones as
 * synced, and passes read requests on to the transport if it also implements SyncPulling. A failed
 * send comes back as text in the drain report, while an exception from a read reaches the caller
 * that awaits it. A transport that cannot pull yields empty pages or absent counts instead of an
 * error. Each coroutine holds its own reference to the transport, because the object may be gone
 * by the time it resumes.
 */
#include "core/sync/SyncReplayService.h"

#include "core/QuillaneError.h"

#include <algorithm>

namespace quillane {

// `error` must hold an exception, as rethrowing a null pointer is undefined. Throwing it again is
// the way to get its type back, and the handlers are tried from top to bottom, so a QuillaneError
// gives its own description.
QString syncErrorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuillaneError &quillaneError) {
        return quillaneError.description();
    } catch (const std::exception &exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

// The clock outranks the time: a remote envelope with clock 7 at time 100 beats a local one with
// clock 6 at time 500. The result refers to one of the arguments, so both must outlive its use.
const SyncEnvelope &SyncConflictResolver::resolve(const SyncEnvelope &local, const SyncEnvelope &remote)
{
    if (local.logicalClock != remote.logicalClock) {
        return remote.logicalClock > local.logicalClock ? remote : local;
    }
    if (local.updatedAt != remote.updatedAt) {
        return remote.updatedAt > local.updatedAt ? remote : local;
    }
    // With clock and time equal, the identifier gives two computers the same winner even though
    // each sees its own envelope as `local`.
    return uuidTextLess(local.id, remote.id) ? remote : local;
}

SyncReplayService::SyncReplayService(std::shared_ptr<SyncQueueManaging> queue,
                                     std::shared_ptr<SyncTransporting> transport)
    : m_queue(std::move(queue))
    , m_transport(std::move(transport))
{
}

QCoro::Task<SyncDrainReport> SyncReplayService::drainOnce(qint64 batchSize)
{
    // Keep the collaborators alive across the suspension even if the owner
    // drops this service meanwhile.
    const auto queue = m_queue;
    const auto transport = m_transport;
    // A batch size of zero or less is raised to 1, so a drain still makes progress.
    const std::vector<SyncEnvelope> batch = queue->pending(std::max<qint64>(batchSize, 1));
    if (batch.empty()) {
        co_return SyncDrainReport::empty();
    }
    const auto attempted = static_cast<qint64>(batch.size());
    std::vector<QUuid> acknowledged;
    std::exception_ptr failure;
    try {
        acknowledged = co_await transport->send(batch);
    } catch (...) {
        // The exception is stored so that the report can be built after the handler. Errors from
        // the queue itself are not caught here and reach the caller.
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing is marked as synced on this path, even if the transport took part of the batch
        // before it failed.
        co_return SyncDrainReport{attempted, 0, queue->count(), syncErrorDescription(failure)};
    }
    // The transport may acknowledge part of the batch: with 25 sent and 20 acknowledged, just
    // those 20 are marked.
    if (!acknowledged.empty()) {
        queue->markSynced(acknowledged);
    }
    // The count is read after the marking, so `remaining` takes this batch's acknowledgements into
    // account.
    co_return SyncDrainReport{attempted, static_cast<qint64>(acknowledged.size()), queue->count(), std::nullopt};
}

QCoro::Task<std::vector<SyncEnvelope>> SyncReplayService::pullRemote(qint64 afterLogicalClock,
                                                                     std::optional<QString> excludingDeviceID)
{
    // The cast below gives a raw pointer, and this local reference keeps its object alive until
    // the awaited call is done.
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->fetchRemoteEnvelopes(afterLogicalClock, std::move(excludingDeviceID));
    }
    // The caller cannot tell this from a store that has nothing new.
    co_return std::vector<SyncEnvelope>{};
}

QCoro::Task<ClockPage> SyncReplayService::pullClockPage(qint64 afterLogicalClock,
                                                        std::optional<QString> excludingDeviceID,
                                                        std::optional<ClockRunPosition> within)
{
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->fetchClockPage(afterLogicalClock, std::move(excludingDeviceID), std::move(within));
    }
    co_return ClockPage{};
}

bool SyncReplayService::readsByCommitTime() const
{
    // No local reference is needed here, as this is a plain function that does not suspend.
    const auto *puller = dynamic_cast<const SyncPulling *>(m_transport.get());
    return puller != nullptr && puller->readsByCommitTime();
}

QCoro::Task<CommittedPage> SyncReplayService::pullCommittedSince(Date since, std::optional<CommitPosition> after,
                                                                 std::optional<qint64> limit,
                                                                 std::optional<CommitPosition> through)
{
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->fetchCommittedSince(since, std::move(after), limit, std::move(through));
    }
    co_return CommittedPage{};
}

QCoro::Task<std::optional<CommittedCount>> SyncReplayService::countCommittedSince(Date since,
                                                                                  std::optional<CommitPosition> after,
                                                                                  std::optional<CommitPosition> through)
{
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->countCommittedSince(since, std::move(after), std::move(through));
    }
    // An absent count means that none could be taken, which a zero would hide.
    co_return std::nullopt;
}

QCoro::Task<std::optional<CommittedCount>> SyncReplayService::countClocksBetween(qint64 above, qint64 atMost)
{
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->countClocksBetween(above, atMost);
    }
    co_return std::nullopt;
}

// The identifiers come by value and are moved on, so no reference to the caller's list has to
// survive a suspension.
QCoro::Task<std::optional<qint64>> SyncReplayService::countNamed(std::vector<QString> documentIDs, Date since,
                                                                 std::optional<CommitPosition> after,
                                                                 std::optional<CommitPosition> through)
{
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->countNamed(std::move(documentIDs), since, std::move(after), std::move(through));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> SyncReplayService::fetchHighestClock(qint64 atMost)
{
    const auto transport = m_transport;
    if (auto *puller = dynamic_cast<SyncPulling *>(transport.get())) {
        co_return co_await puller->fetchHighestClock(atMost);
    }
    co_return std::nullopt;
}

} // namespace quillane
