/*
 * Builds a filled-in SyncEnvelope for tests, where the caller gives only the fields that matter
 * and the rest take fixed defaults.
 */
#pragma once

#include "core/sync/SyncModels.h"

namespace quillane::test {

inline SyncEnvelope envelope(SyncEntityType type, const QString &entityID, qint64 clock,
                             std::optional<QString> payload = std::nullopt, Date updatedAt = 100.0,
                             SyncOperation operation = SyncOperation::upsert)
{
    SyncEnvelope e;
    // Each call draws a new id, so two calls with equal arguments give different envelopes.
    e.id = makeUuid();
    e.entityType = type;
    e.entityID = entityID;
    e.operation = operation;
    e.payloadJSON = std::move(payload);
    e.logicalClock = clock;
    e.userID = QStringLiteral("user-1");
    e.deviceID = QStringLiteral("device-b");
    e.updatedAt = updatedAt;
    return e;
}

} // namespace quillane::test
