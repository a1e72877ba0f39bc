/*
 * Fails each send through its task: the unreachable co_return makes send a coroutine, so awaiting
 * it rethrows.
 */
#include "services/sync/NoopSyncTransport.h"

#include "core/QuillaneError.h"

namespace quillane {

QCoro::Task<std::vector<QUuid>> NoopSyncTransport::send(std::vector<SyncEnvelope>)
{
    throw QuillaneError::configuration(QStringLiteral("Sync transport is not configured."));
    co_return std::vector<QUuid>{};
}

} // namespace quillane
