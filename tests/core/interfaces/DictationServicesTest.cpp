/*
 * Tests the value types and the interface default that the dictation services rest on: the
 * download fraction, the sentences errors carry, and the model manager's progress variant. The
 * last is tried through a stub without a progress variant of its own, so the call has to pass from
 * the interface's overload into the stub's plain one.
 */
#include "core/DictationServices.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <cmath>
#include <limits>

using namespace quillane;

TEST(ModelDownloadProgressTest, FractionCompleted)
{
    struct Case {
        qint64 received;
        qint64 expected;
        std::optional<double> fraction;
    };
    // An expected size of zero or less gives no fraction. Otherwise the quotient is held between 0
    // and 1: 300 of 200 gives 1.0, and -20 of 200 gives 0.0.
    const Case cases[] = {
        {50, 200, 0.25}, {0, 0, std::nullopt}, {10, -5, std::nullopt}, {300, 200, 1.0}, {-20, 200, 0.0},
        {200, 200, 1.0}, {0, 1, 0.0},
    };
    for (const Case &c : cases) {
        // Exact comparison works here because the expected values, such as 50 / 200 = 0.25, have
        // exact binary forms.
        EXPECT_EQ(ModelDownloadProgress(c.received, c.expected).fractionCompleted(), c.fraction)
            << c.received << "/" << c.expected;
    }
}

TEST(QuillaneErrorTest, DescriptionsAreTheUserFacingSentences)
{
    // The order of arguments matters: the expected checksum comes first, the computed one second.
    EXPECT_EQ(QuillaneError::checksumMismatch(QStringLiteral("abc"), QStringLiteral("def")).description(),
              QStringLiteral("Model checksum mismatch. Expected abc, got def."));
    EXPECT_EQ(QuillaneError::missingModel(QUrl::fromLocalFile(QStringLiteral("/tmp/m.bin"))).description(),
              QStringLiteral("Model file not found at /tmp/m.bin."));
    EXPECT_EQ(QuillaneError::emptyTranscription().description(), QStringLiteral("No speech detected."));
    EXPECT_EQ(QuillaneError::configuration(QStringLiteral("x")).description(), QStringLiteral("x"));
    EXPECT_EQ(QuillaneError::invalidState(QStringLiteral("busy")).description(), QStringLiteral("busy"));
    EXPECT_EQ(QuillaneError::processFailed(QStringLiteral("exit 3")).description(), QStringLiteral("exit 3"));
    EXPECT_STREQ(QuillaneError::emptyTranscription().what(), "No speech detected.");
}

TEST(OperationCancelledTest, Message)
{
    EXPECT_STREQ(OperationCancelled().what(), "Operation cancelled.");
}

namespace {

// Supplies only the plain preparation: the progress variant comes from the interface.
class PlainModelManager : public ModelManaging {
public:
    using ModelManaging::prepareModelIfNeeded;

    // An override hides the base's other overloads of the same name, which is why the
    // using-declaration above brings them back.
    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload) override
    {
        lastForce = forceDownload;
        ++calls;
        co_return QUrl::fromLocalFile(QStringLiteral("/models/ggml-base.bin"));
    }
    ModelStatus currentStatus() const override { return {true, QStringLiteral("/models/ggml-base.bin"), {}}; }
    void cancel() override {}

    // Optional, so that "not called yet" differs from "called with false".
    std::optional<bool> lastForce;
    int calls = 0;
};

} // namespace

TEST(ModelManagingTest, ProgressVariantFallsBackToPlainPreparation)
{
    PlainModelManager manager;
    int progressCalls = 0;
    ModelManaging &asInterface = manager;
    const QUrl url =
        test::runTask(asInterface.prepareModelIfNeeded(true, [&](ModelDownloadProgress) { ++progressCalls; }));
    EXPECT_EQ(url, QUrl::fromLocalFile(QStringLiteral("/models/ggml-base.bin")));
    EXPECT_EQ(manager.lastForce, true);
    EXPECT_EQ(manager.calls, 1);
    // The plain preparation has no progress to report, so the fallback leaves the callback
    // uncalled.
    EXPECT_EQ(progressCalls, 0);

    // An empty progress function is allowed too.
    test::runTask(asInterface.prepareModelIfNeeded(false, {}));
    EXPECT_EQ(manager.lastForce, false);
}
