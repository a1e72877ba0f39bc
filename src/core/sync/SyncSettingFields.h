#pragma once

// The two synced settings records (general preferences, refinement policy)
// merge field by field: every field keeps the time of its last change, a
// record travels with those times under "fieldUpdatedAt", and of two values
// of one field the later change wins wherever and in whatever order they
// meet (equal times: the greater JSON text, so every computer picks the
// same). A delete counts as a change of every field at the envelope's own
// time; a record without times (written by an earlier version) as a change
// of every field ranked by its logical clock, above a field never stamped
// and below every stamped change.

#include "core/sync/SyncModels.h"
#include "models/AppSettings.h"

#include <QHash>
#include <QJsonObject>

#include <optional>

namespace quillane {

// Field key ("generalPreferences.theme", "generalPreferences.hotbarAssignments.3", …)
// to the time of the change that set the local value. A field without an
// entry was never changed while signed in, and loses to any stamped change.
using SettingFieldTimes = QHash<QString, Date>;

inline const QString kFieldUpdatedAtKey = QStringLiteral("fieldUpdatedAt");

bool isSettingsRecord(SyncEntityType type);

// The record's fields by field name (hotbar slots one by one), as JSON values.
QJsonObject settingsRecordFields(SyncEntityType type, const AppSettings &settings);

// Stamps the fields that differ between the two settings with `at`, or just
// after the field's previous time when the wall clock stands behind it.
void stampChangedSettingsFields(SyncEntityType type, const AppSettings &previous, const AppSettings &next, Date at,
                                SettingFieldTimes &times);
// Stamps the fields that have no time yet (a first upload of this computer's values).
void stampUnstampedSettingsFields(SyncEntityType type, const AppSettings &settings, Date at, SettingFieldTimes &times);

// The record's payload: its own JSON form plus the fields' times.
std::optional<QString> settingsRecordPayload(SyncEntityType type, const AppSettings &settings,
                                             const SettingFieldTimes &times);

// Of each field, the later change of the local value and the record's value
// (as read into `incoming`, the settings with the whole record applied).
// Returns the settings with the winning values; `times` takes the winners' times.
AppSettings mergeSettingsRecordFields(SyncEntityType type, const AppSettings &current, const AppSettings &incoming,
                                      const SyncEnvelope &envelope, SettingFieldTimes &times);

} // namespace quillane
