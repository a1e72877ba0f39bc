/*
 * Runs a real DictationCoordinator against fake services and turns the events it reports into
 * lines of text that a test can compare as a list. A test scripts the fakes, calls dictate(), then
 * reads events and payloads. Teardown releases whatever a gate still holds. The capture fake and
 * the coordinator share one temporary folder, so recordings left behind can be listed.
 */
#pragma once

#include "DictationFakes.h"

#include "core/dictation/DictationCoordinator.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillane::test {

// One coordinator wired to fakes, recording every event it reports as text:
// "recording", "processing(true)", "idle", "inserted: <text>", "error: <text>".
class DictationTest : public ::testing::Test {
public:
    DictationTest()
    {
        // The indicator setting goes in as a callback that reads the member, so a test can change
        // showsIndicator after construction and the next call sees it.
        coordinator = std::make_unique<DictationCoordinator>(
            capture, transcriber, refiner, inserter, models, [this] { return showsIndicator; },
            [this](const DictationCoordinatorEvent &event) { record(event); }, folder.path());
    }

    void record(const DictationCoordinatorEvent &event)
    {
        switch (event.kind()) {
        case DictationCoordinatorEvent::Case::stateChanged:
            switch (event.state().kind()) {
            case DictationState::Case::idle:
                events << QStringLiteral("idle");
                break;
            case DictationState::Case::recording:
                events << QStringLiteral("recording");
                break;
            case DictationState::Case::processing:
                events << QStringLiteral("processing(%1)")
                              .arg(event.state().showsProgressIndicator() ? QStringLiteral("true")
                                                                          : QStringLiteral("false"));
                break;
            case DictationState::Case::error:
                // Written so that it does not start with "error": dictate() therefore goes on
                // waiting for the error event itself or for idle.
                events << QStringLiteral("state error");
                break;
            }
            break;
        case DictationCoordinatorEvent::Case::transcriptInserted:
            events << QStringLiteral("inserted: ") + event.payload().text;
            payloads.push_back(event.payload());
            break;
        case DictationCoordinatorEvent::Case::error:
            events << QStringLiteral("error: ") + event.message();
            break;
        }
    }

    // Start, stop and let the processing finish.
    void dictate()
    {
        runTask(coordinator->toggle());
        runTask(coordinator->toggle());
        // The last event is enough even if events still holds an earlier dictation, because the
        // new run's "recording" follows the old "idle".
        waitUntil(
            [this] {
                return !events.isEmpty()
                    && (events.last() == QStringLiteral("idle") || events.last().startsWith(QStringLiteral("error")));
            },
            5000);
    }

    // Opens every gate and lets whatever still waits at one run to its end: a
    // run left suspended when the fakes go would leak its coroutine frame.
    void TearDown() override
    {
        const std::vector<Gate *> gates{&capture.startGate, &capture.stopGate, &transcriber.gate, &refiner.gate,
                                        &models.gate};
        for (Gate *gate : gates) {
            // All gates open before the wait begins, since a run released at one gate may go on to
            // the next.
            gate->open();
        }
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(gates.begin(), gates.end(), [](const Gate *gate) { return gate->isSettled(); });
        })) << "a run is still waiting in a fake";
    }

    // Plain files only: QDir::Files leaves out directories, and hidden files too.
    QStringList recordingsOnDisk() const { return QDir(folder.path()).entryList(QDir::Files); }

    // Declared before the coordinator, which goes first.
    QTemporaryDir folder;
    FakeCapture capture{folder.path()};
    FakeTranscriber transcriber;
    FakeRefiner refiner;
    FakeInserter inserter;
    FakeModelManager models;
    bool showsIndicator = true;
    QStringList events;
    std::vector<TranscriptInsertionPayload> payloads;
    // Members go in reverse order of declaration, so this one stays last: its callbacks use
    // showsIndicator, events and payloads.
    std::unique_ptr<DictationCoordinator> coordinator;
};

} // namespace quillane::test
