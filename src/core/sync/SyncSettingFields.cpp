#include "core/sync/SyncSettingFields.h"

#include "core/sync/SyncArtifactDiffer.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quillane {
namespace {

const QString kHotbarAssignments = QStringLiteral("hotbarAssignments");

QString slotField(int slotIndex)
{
    return kHotbarAssignments + QLatin1Char('.') + QString::number(slotIndex);
}

QString timeKey(SyncEntityType type, const QString &field)
{
    return toRaw(type) + QLatin1Char('.') + field;
}

QJsonObject recordJson(SyncEntityType type, const AppSettings &settings)
{
    if (type == SyncEntityType::generalPreferences) {
        return settings.cloudSettingsSnapshot().toJson();
    }
    return RefinementSyncPolicyPayload::from(settings).toJson();
}

// The text that decides between two values changed at the same time.
QByteArray valueText(const QJsonValue &value)
{
    return json::compact(QJsonObject{{QStringLiteral("v"), value}});
}

// A time that is later than `previous` also where `at` is not: a change made
// here always wins over the value it replaced, on every computer.
Date laterThan(Date at, std::optional<Date> previous)
{
    if (!previous || at > *previous) {
        return at;
    }
    return *previous + 0.001;
}

// A record of an earlier version carries no field times, and its wall-clock
// time is not comparable with the stamps of this version: the computers
// that read it back then hold its values unstamped, while one that reads it
// now (after signing in again) would stamp them with a time that beats later
// changes of a computer whose clock is behind. Such records rank by their
// logical clock, as that version decided, above an unstamped value and
// below every stamp of this version (which are seconds since 2001).
Date earlierVersionRecordTime(qint64 logicalClock)
{
    return 1.0 - 1.0 / (2.0 + static_cast<double>(std::max<qint64>(logicalClock, 0)));
}

} // namespace

bool isSettingsRecord(SyncEntityType type)
{
    return type == SyncEntityType::generalPreferences || type == SyncEntityType::dictationPreferences;
}

QJsonObject settingsRecordFields(SyncEntityType type, const AppSettings &settings)
{
    QJsonObject fields = recordJson(type, settings);
    if (type == SyncEntityType::generalPreferences) {
        // Slots are fields of their own: assigning slot 1 here and slot 2
        // elsewhere keeps both.
        const QJsonArray assignments = fields.take(kHotbarAssignments).toArray();
        for (const QJsonValue &slot : assignments) {
            fields.insert(slotField(slot.toObject().value(QStringLiteral("slotIndex")).toInt()), slot);
        }
    }
    return fields;
}

void stampChangedSettingsFields(SyncEntityType type, const AppSettings &previous, const AppSettings &next, Date at,
                                SettingFieldTimes &times)
{
    const QJsonObject before = settingsRecordFields(type, previous);
    const QJsonObject after = settingsRecordFields(type, next);
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) != it.value()) {
            const QString key = timeKey(type, it.key());
            const auto found = times.constFind(key);
            times.insert(key, laterThan(at, found == times.cend() ? std::nullopt : std::optional<Date>(*found)));
        }
    }
}

void stampUnstampedSettingsFields(SyncEntityType type, const AppSettings &settings, Date at, SettingFieldTimes &times)
{
    const QJsonObject fields = settingsRecordFields(type, settings);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString key = timeKey(type, it.key());
        if (!times.contains(key)) {
            times.insert(key, at);
        }
    }
}

std::optional<QString> settingsRecordPayload(SyncEntityType type, const AppSettings &settings,
                                             const SettingFieldTimes &times)
{
    try {
        QJsonObject payload = recordJson(type, settings);
        QJsonObject stamps;
        const QJsonObject fields = settingsRecordFields(type, settings);
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const auto found = times.constFind(timeKey(type, it.key()));
            stamps.insert(it.key(), json::number(found == times.cend() ? 0.0 : *found));
        }
        payload.insert(kFieldUpdatedAtKey, stamps);
        return QString::fromUtf8(json::compact(payload));
    } catch (const JsonError &) {
        // A value that cannot be written (a non-finite number) still travels
        // as an upsert without payload, which every reader ignores.
        return std::nullopt;
    }
}

AppSettings mergeSettingsRecordFields(SyncEntityType type, const AppSettings &current, const AppSettings &incoming,
                                      const SyncEnvelope &envelope, SettingFieldTimes &times)
{
    // The times the record carries; without them every field counts as
    // changed when the envelope was made.
    std::optional<QJsonObject> stamps;
    if (envelope.operation == SyncOperation::upsert && envelope.payloadJSON) {
        try {
            stamps = json::optionalObject(json::parseObject(envelope.payloadJSON->toUtf8()), kFieldUpdatedAtKey);
        } catch (const JsonError &) {
            stamps.reset();
        }
    }
    const QJsonObject local = settingsRecordFields(type, current);
    const QJsonObject remote = settingsRecordFields(type, incoming);
    QSet<QString> taken;
    for (auto it = remote.begin(); it != remote.end(); ++it) {
        const QString key = timeKey(type, it.key());
        Date remoteTime = envelope.updatedAt;
        if (stamps) {
            const QJsonValue stamp = stamps->value(it.key());
            remoteTime = stamp.isDouble() && std::isfinite(stamp.toDouble()) ? stamp.toDouble() : 0.0;
        } else if (envelope.operation == SyncOperation::upsert) {
            remoteTime = earlierVersionRecordTime(envelope.logicalClock);
        }
        const auto found = times.constFind(key);
        const bool stamped = found != times.cend();
        const Date localTime = stamped ? *found : 0.0;
        const QJsonValue mine = local.value(it.key());
        if (remoteTime > localTime || (remoteTime == localTime && valueText(it.value()) > valueText(mine))) {
            if (remoteTime > 0 || stamped) {
                times.insert(key, remoteTime);
            }
            if (it.value() != mine) {
                taken.insert(it.key());
            }
        }
    }
    if (taken.isEmpty()) {
        return current;
    }
    AppSettings merged = current;
    if (type == SyncEntityType::generalPreferences) {
        CloudSettingsSnapshot snapshot = current.cloudSettingsSnapshot();
        const CloudSettingsSnapshot theirs = incoming.cloudSettingsSnapshot();
        if (taken.contains(QStringLiteral("shortcut"))) {
            snapshot.shortcut = theirs.shortcut;
        }
        if (taken.contains(QStringLiteral("theme"))) {
            snapshot.theme = theirs.theme;
        }
        if (taken.contains(QStringLiteral("showsDesktopStatusPill"))) {
            snapshot.showsDesktopStatusPill = theirs.showsDesktopStatusPill;
        }
        for (const HotbarSlotAssignment &slot : theirs.hotbarAssignments) {
            if (taken.contains(slotField(slot.slotIndex))) {
                std::erase_if(snapshot.hotbarAssignments,
                              [&](const HotbarSlotAssignment &mine) { return mine.slotIndex == slot.slotIndex; });
                snapshot.hotbarAssignments.push_back(slot);
            }
        }
        merged.applyCloudSettingsSnapshot(snapshot);
        return merged;
    }
    if (taken.contains(QStringLiteral("enabledRefinementCommands"))) {
        merged.enabledRefinementCommands = incoming.enabledRefinementCommands;
    }
    if (taken.contains(QStringLiteral("fillerRemovalAggressiveness"))) {
        merged.fillerRemovalAggressiveness = incoming.fillerRemovalAggressiveness;
    }
    if (taken.contains(QStringLiteral("unknownWordPromptsEnabled"))) {
        merged.unknownWordPromptsEnabled = incoming.unknownWordPromptsEnabled;
    }
    if (taken.contains(QStringLiteral("unknownWordPromptLimitPerTranscript"))) {
        merged.unknownWordPromptLimitPerTranscript = incoming.unknownWordPromptLimitPerTranscript;
    }
    if (taken.contains(QStringLiteral("ignoredUnknownWords"))) {
        merged.ignoredUnknownWords = incoming.ignoredUnknownWords;
    }
    return merged;
}

} // namespace quillane
