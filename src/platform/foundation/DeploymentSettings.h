#pragma once

#include <QString>

#include <optional>

namespace quillane::DeploymentSettings {

// A deployment value (service endpoint, project id, ingestion key): the
// environment variable of that name when set and not blank, else the entry
// KEY=VALUE in <share>/deployment.conf. Nothing has a built-in value here.
std::optional<QString> value(const QString &key);

// Forgets the cached deployment file, so a test can write a new one.
void reload();

} // namespace quillane::DeploymentSettings
