#pragma once

// The deployment a facade test configures against: a private share folder
// (with a deployment file when one is given), the telemetry key and endpoint
// in the environment, a local ingestion server and a capture of the system
// log. The facade wires the process-wide hub once, so a suite keeps one of
// these from its first test to its last.

#include "LogCapture.h"

#include "platform/foundation/DeploymentSettings.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace quillane::test {

struct ObservabilityDeployment {
    // No key leaves QUILLANE_TELEMETRY_KEY unset; no endpoint points it at `server`.
    explicit ObservabilityDeployment(std::optional<QByteArray> key, std::optional<QByteArray> endpoint = std::nullopt,
                                     const QByteArray &deploymentFile = {})
    {
        if (!deploymentFile.isEmpty()) {
            writeFile(QDir(share.path()).filePath(QStringLiteral("deployment.conf")), deploymentFile);
        }
        environment.push_back(std::make_unique<ScopedEnv>("QUILLANE_SHARE_DIR", QFile::encodeName(share.path())));
        environment.push_back(std::make_unique<ScopedEnv>("QUILLANE_TELEMETRY_ENDPOINT",
                                                          endpoint.value_or(server.url("/ingestEvent").toEncoded())));
        environment.push_back(key ? std::make_unique<ScopedEnv>("QUILLANE_TELEMETRY_KEY", *key)
                                  : std::make_unique<ScopedEnv>("QUILLANE_TELEMETRY_KEY", std::nullopt));
        DeploymentSettings::reload();
    }

    LocalHttpServer server;
    QTemporaryDir share;
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    LogCapture capture;
};

} // namespace quillane::test
