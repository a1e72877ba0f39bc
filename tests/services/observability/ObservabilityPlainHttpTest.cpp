// The facade with a key but a plain-http endpoint on another host: the key
// would travel in the clear, so no transport is built and telemetry stays local.

#include "ObservabilityDeployment.h"

#include "corvelin/AppAnalytics.h"
#include "corvelin/Corvelin.h"
#include "services/observability/QuillaneObservability.h"

#include <gtest/gtest.h>

using namespace quillane;

namespace {

TEST(ObservabilityPlainHttp, EndpointWithoutTlsLeavesTelemetryInTheSystemLog)
{
    test::ObservabilityDeployment deployment("live-key", "http://192.0.2.10/ingestEvent");
    const test::LogCapture &capture = deployment.capture;

    QuillaneObservability::configure();
    QuillaneObservability::setTelemetryUserId(QStringLiteral("account-1"));
    QuillaneObservability::log(TelemetryLevel::info, "app_started");

    EXPECT_EQ(corvelin::Corvelin::shared().sinks().sinks().size(), 1u) << "the logger sink alone";
    EXPECT_EQ(corvelin::AppAnalytics::shared().sinks().sinks().size(), 1u);
    ASSERT_EQ(capture.entries().size(), 2u);
    EXPECT_FALSE(capture.entries()[1].line.contains("live-key"));
}

} // namespace
