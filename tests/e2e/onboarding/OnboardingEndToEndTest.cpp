// A new user's first start of the real quillane program with an empty
// configuration: the onboarding window opens by itself and is walked with
// clicks on what the accessibility bus reports: the questionnaire (answers
// kept over a restart), the microphone and accessibility steps reading the
// real session, the setup step fetching the speech model from a loopback
// mirror with its progress on screen and the grammar model with its checksum,
// the guided practice spoken into the virtual microphone with the words
// arriving in the practice field, and no onboarding on the next start. Clicks
// are made the way a person makes them, also while a download reports its
// progress; a closed onboarding comes back from the dashboard.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "OnboardingSession.h"
#include "QuillaneSession.h"

#include "platform/foundation/UserDefaults.h"
#include "services/storage/OnboardingStore.h"
#include "support/LocalHttpServer.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <atomic>

namespace quillane::test {
namespace {

const QString speechModelPath = QStringLiteral("/hub/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
const QString grammarModelPath = QStringLiteral("/grammar/grammar-model.gguf");

bool onboardingWindowShown()
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QLatin1Char('^') + OnboardingSession::windowTitle + QLatin1Char('$')},
               5000)
        == 0;
}

class OnboardingEndToEnd : public OnboardingSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        // A fresh machine: no speech model yet, nothing of onboarding saved.
        QFile::remove(modelPath());
        // The user's own whisper-cli, where setup looks for engines built by hand.
        writeFile(xdg.dataHome() + QStringLiteral("/Quillane/bin/whisper-cli"),
                  readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
        // And llama.cpp's, so a downloaded grammar model counts as installed.
        writeFile(xdg.dataHome() + QStringLiteral("/Quillane/bin/llama-completion"),
                  readFile(fixturePath(QStringLiteral("llama-cli"))), true);
        speechModel = QByteArray(3'000'000, 'w');
        grammarModel = QByteArray(1'000'000, 'g');
        server.setHandler([this](const HttpRequest &request) {
            if (request.path == speechModelPath.toUtf8()) {
                // Until the setup step the mirror is out of reach, so the start-up
                // warm-up cannot fetch the model behind the user's back (a ready
                // machine on a first run counts as set up before onboarding).
                if (!speechModelOffered) {
                    return HttpResponse::text(503, "not yet");
                }
                // Seen on its way: its end waits until the test has read the
                // progress, as on a loaded machine one reading of the window's
                // accessible tree can take longer than the whole download.
                HttpResponse response = HttpResponse::text(200, speechModel);
                response.chunkSize = 25'000;
                response.chunkDelayMs = 200;
                response.holdLastChunk = speechModelHeld;
                return response;
            }
            if (request.path == grammarModelPath.toUtf8()) {
                // The first copy is damaged on the way: the checksum must refuse it.
                if (grammarRequests++ == 0) {
                    return HttpResponse::text(200, QByteArray("damaged bytes"));
                }
                // The second reports its progress some twenty times a second
                // while the window is clicked, and ends once the clicks are made.
                HttpResponse response = HttpResponse::text(200, grammarModel);
                response.chunkSize = 2'500;
                response.chunkDelayMs = 50;
                response.holdLastChunk = grammarModelHeld;
                return response;
            }
            return HttpResponse::text(404, "not found");
        });
        settings.grammarModelDownloadURL = server.url(grammarModelPath).toString();
        settings.grammarModelSHA256 =
            QString::fromLatin1(QCryptographicHash::hash(grammarModel, QCryptographicHash::Sha256).toHex());
        environment.insert(QStringLiteral("QUILLANE_MODEL_MIRROR_URL"), server.url(QStringLiteral("/hub")).toString());
        ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in the session: " << reader.failure().toStdString();
    }

    // A click as a person makes it: pressed, held for about 50 ms, released.
    void personClick(const QString &name)
    {
        ASSERT_TRUE(reader.waitFor(pid(), windowTitle, name, stepMs)) << "no \"" << name.toStdString() << "\"";
        const auto box = reader.screenRectOf(pid(), windowTitle, name);
        ASSERT_TRUE(box) << name.toStdString() << " is not on the screen";
        const QPoint middle = box->center();
        ASSERT_EQ(run(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                       QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                       QStringLiteral("0.05"), QStringLiteral("mouseup"), QStringLiteral("1")}),
                  0);
        spin(400);
    }

    std::optional<AccessibleWindowReader::Node> find(const QString &name)
    {
        return reader.find(pid(), windowTitle, name);
    }

    OnboardingProgress savedProgress() const { return OnboardingStore(std::make_shared<FileUserDefaults>()).load(); }

    LocalHttpServer server;
    QByteArray speechModel;
    QByteArray grammarModel;
    std::atomic<int> grammarRequests{0};
    // Set by a test that reads a download's progress: the download's end
    // waits for it.
    std::shared_ptr<std::atomic<bool>> grammarModelHeld = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> speechModelHeld = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> speechModelOffered{false};
};

TEST_F(OnboardingEndToEnd, FirstStartWalksFromWelcomeToAPracticeDictationAndNeverReturns)
{
    *grammarModelHeld = true;
    *speechModelHeld = true;
    startQuillane();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, startupMs)) << "the first start opened no onboarding window";
    expectShown(QStringLiteral("Welcome to Quillane"));
    captureScreen(QStringLiteral("onboarding-1-welcome"));

    // Questionnaire: a card, a role chip and a language segment.
    click(QStringLiteral("Let's get started"));
    click(QStringLiteral("Notes & Docs"));
    expectShown(QStringLiteral("We’ll emphasize lists, notes, and structure during guided setup."));
    captureScreen(QStringLiteral("onboarding-2-typing-contexts"));
    click(QStringLiteral("Continue"));
    click(QStringLiteral("Around others"));
    click(QStringLiteral("Student"));
    click(QStringLiteral("Language Mode English"));
    captureScreen(QStringLiteral("onboarding-3-work-style"));
    ASSERT_TRUE(waitUntil([&] { return savedProgress().profile.role == OnboardingRoleCategory::student; }, stepMs));

    // The answers outlive the program; onboarding is not finished, so the
    // window comes back on the next start.
    stopQuillane();
    startQuillane();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, startupMs)) << "unfinished onboarding was not offered again";
    // Closed by the user, the window comes back from the dashboard's next
    // action (without a tray host the dashboard is the way back).
    ASSERT_TRUE(quillaneOutput.contains("has no system tray")) << "a tray host runs: no dashboard stands in";
    const QString onboardingId = outputOf(QStringLiteral("xdotool"),
                                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QLatin1Char('^') + windowTitle + QLatin1Char('$')})
                                     .trimmed()
                                     .section(QLatin1Char('\n'), 0, 0);
    ASSERT_FALSE(onboardingId.isEmpty());
    // One size: the window manager is told it cannot be resized.
    xdotool({QStringLiteral("windowsize"), onboardingId, QStringLiteral("1400"), QStringLiteral("900")});
    spin(500);
    const QString geometry = outputOf(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), onboardingId});
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 1100x760"))) << geometry.toStdString();
    // Alt+F4 closes whichever window is active when it arrives. The program
    // asks for the activation of each window it shows once the window
    // manager has mapped it; on a loaded machine it may take in the
    // dashboard's mapping only after the onboarding window is up, and its
    // late request would hand the keys to the dashboard. So: the program has
    // seen the onboarding window take the focus (every earlier window event
    // handled, its requests made), and the window manager has handled them.
    ASSERT_TRUE(waitUntil([&] { return reader.isActive(pid(), windowTitle); }, stepMs))
        << "the program never saw its onboarding window take the focus";
    ASSERT_TRUE(activateForKeys(onboardingId)) << "the onboarding window did not stay active";
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(waitUntil([] { return !onboardingWindowShown(); }, stepMs)) << "the window did not close";
    ASSERT_TRUE(reader.click(pid(), QStringLiteral("Dashboard"), QStringLiteral("Resume Onboarding"), stepMs))
        << reader.namesInWindow(pid(), QStringLiteral("Dashboard")).join(u'|').toStdString();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, stepMs)) << "Resume Onboarding opened nothing";
    expectShown(QStringLiteral("Welcome to Quillane"));
    captureScreen(QStringLiteral("onboarding-4a-resumed-from-dashboard"));

    const OnboardingProfile profile = savedProgress().profile;
    EXPECT_EQ(profile.typingContexts, std::vector<OnboardingTypingContext>{OnboardingTypingContext::notes});
    EXPECT_EQ(profile.workEnvironment, OnboardingWorkEnvironment::aroundOthers);
    EXPECT_EQ(profile.preferredLanguageMode, OnboardingLanguageMode::englishOnly);
    click(QStringLiteral("Let's get started"));
    expectShown(QStringLiteral("We’ll emphasize lists, notes, and structure during guided setup."));
    click(QStringLiteral("Continue"));
    captureScreen(QStringLiteral("onboarding-4-work-style-restored"));
    click(QStringLiteral("Continue"));

    // Microphone and accessibility read the session: the virtual microphone
    // is an input device, and the accessibility bus is on.
    expectShown(QStringLiteral("Verify microphone access"));
    expectShown(QStringLiteral("VERIFIED"));
    captureScreen(QStringLiteral("onboarding-5-microphone"));
    click(QStringLiteral("Continue"));
    expectShown(QStringLiteral("Verify text insertion access"));
    expectShown(QStringLiteral("VERIFIED"));
    captureScreen(QStringLiteral("onboarding-6-accessibility"));
    click(QStringLiteral("Continue"));

    // Setup: the grammar model's damaged first copy is refused by its checksum,
    // the second is installed; then the speech model comes from the mirror
    // with its progress on the screen.
    expectShown(QStringLiteral("Verify local setup"));
    click(QStringLiteral("Download Grammar Model"));
    ASSERT_TRUE(
        waitUntil([&] { return grammarRequests >= 1 && find(QStringLiteral("Download Grammar Model")); }, stepMs));
    EXPECT_FALSE(find(QStringLiteral("Installed")));
    // The failure is said in the setup stage, beside the button that retries.
    expectShown(QStringLiteral("The grammar model could not be installed."));
    captureScreen(QStringLiteral("onboarding-7-setup-grammar-failed"));
    // The grammar setting's change has the engine warm-up try the speech model,
    // which the mirror still refuses: its error banner comes into view and moves
    // the stage, maybe between finding the button and clicking it. A click that
    // missed for that is made again where the button then is.
    reader.waitFor(pid(), windowTitle, QStringLiteral("Model download failed"), 10000, true);
    for (int attempt = 0; attempt < 3 && grammarRequests < 2; ++attempt) {
        click(QStringLiteral("Download Grammar Model"));
        waitUntil([&] { return grammarRequests >= 2; }, 5000);
    }
    ASSERT_GE(grammarRequests, 2) << names();
    ASSERT_TRUE(reader.waitFor(pid(), windowTitle, QStringLiteral("Downloading grammar model"), stepMs, true))
        << names();
    // While it reports progress every control still takes a person's click.
    personClick(QStringLiteral("Back"));
    expectShown(QStringLiteral("Verify text insertion access"));
    personClick(QStringLiteral("Continue"));
    expectShown(QStringLiteral("Verify local setup"));
    EXPECT_TRUE(find(QStringLiteral("Downloading..."))) << "the download ended before the clicks; they proved nothing";
    *grammarModelHeld = false;
    expectShown(QStringLiteral("Installed"));
    EXPECT_EQ(grammarRequests, 2);
    captureScreen(QStringLiteral("onboarding-7b-setup-grammar-installed"));

    const auto speechRequests = [&] {
        return std::count_if(server.requests().cbegin(), server.requests().cend(),
                             [](const HttpRequest &request) { return request.path == speechModelPath.toUtf8(); });
    };
    const auto requestsBeforeSetup = speechRequests();
    speechModelOffered = true;
    click(QStringLiteral("Prepare Quillane"));
    ASSERT_TRUE(reader.waitFor(pid(), windowTitle, QStringLiteral("Downloading Basic model... "), stepMs, true))
        << names();
    captureScreen(QStringLiteral("onboarding-8-setup-downloading"));
    *speechModelHeld = false;
    // Once engine and model are ready the window moves on by itself.
    expectShown(QStringLiteral("Try guided practice"));
    EXPECT_EQ(readFile(modelPath()), speechModel);
    EXPECT_EQ(speechRequests(), requestsBeforeSetup + 1);

    // Guided practice: the words spoken arrive, refined, in the practice field.
    const auto field = reader.waitFor(pid(), windowTitle, QStringLiteral("Practice field"), stepMs);
    ASSERT_TRUE(field);
    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    click(QStringLiteral("Start Practice"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "the practice recorded nothing";
    expectShown(QStringLiteral("Stop Practice"));
    captureScreen(QStringLiteral("onboarding-9-practice-recording"));
    speak();
    spin(300);
    click(QStringLiteral("Stop Practice"));
    EXPECT_TRUE(waitUntil([&] { return reader.text(*field) == typedText; }, stepMs))
        << reader.text(*field).toStdString();
    expectShown(QStringLiteral("Guided practice successful."));
    expectShown(QStringLiteral("Finish Onboarding"));
    captureScreen(QStringLiteral("onboarding-10-practice-done"));
    EXPECT_TRUE(savedProgress().hasCompletedGuidedPractice);

    click(QStringLiteral("Finish Onboarding"));
    EXPECT_TRUE(waitUntil([] { return !onboardingWindowShown(); }, stepMs));
    EXPECT_TRUE(savedProgress().isCompleted);
    stopQuillane();

    // The next start goes straight to work.
    startQuillane();
    spin(3000);
    EXPECT_FALSE(onboardingWindowShown());
    captureScreen(QStringLiteral("onboarding-11-next-start"));
}

// A common first run: whisper-cli built by hand in ~/.local/bin, as README
// suggests, and the speech model still on its way (fetched in the background
// from the start) while the window is open. The download's end must leave
// onboarding to the window: the practice on its last screen records, and
// finishing it is the user's.
TEST_F(OnboardingEndToEnd, ModelArrivingDuringTheFirstStartLeavesThePracticeToTheUser)
{
    const QString home = xdg.root() + QStringLiteral("/home");
    writeFile(home + QStringLiteral("/.local/bin/whisper-cli"), readFile(fixturePath(QStringLiteral("whisper-cli"))),
              true);
    QFile::remove(xdg.dataHome() + QStringLiteral("/Quillane/bin/whisper-cli"));
    settings.whisperCLIPath = AppSettings::defaultWhisperCLIPath();
    environment.insert(QStringLiteral("HOME"), home);
    speechModelOffered = true;

    startQuillane();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, startupMs)) << "the first start opened no onboarding window";
    expectShown(QStringLiteral("Welcome to Quillane"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("Let's get started")).has_value(); }, stepMs));
    EXPECT_NE(readFile(modelPath()), speechModel) << "the model was there before the window: nothing to see";

    // The background fetch ends, and the engine warm-up that follows it
    // refreshes what the program knows of the machine: now all ready.
    ASSERT_TRUE(waitUntil([&] { return readFile(modelPath()) == speechModel; }, startupMs)) << "no model arrived";
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(xdg.root() + QStringLiteral("/engine.pid")); }, stepMs))
        << "the engine was never warmed up";
    spin(3000);
    EXPECT_TRUE(onboardingWindowShown());
    EXPECT_FALSE(savedProgress().isCompleted);
    EXPECT_FALSE(savedProgress().skippedGuidedPractice);
    captureScreen(QStringLiteral("onboarding-model-arrived-1-welcome"));

    click(QStringLiteral("Let's get started"));
    click(QStringLiteral("Continue"));
    click(QStringLiteral("Continue"));
    expectShown(QStringLiteral("Verify microphone access"));
    click(QStringLiteral("Continue"));
    expectShown(QStringLiteral("Verify text insertion access"));
    click(QStringLiteral("Continue"));
    expectShown(QStringLiteral("Verify local setup"));
    click(QStringLiteral("Prepare Quillane"));
    expectShown(QStringLiteral("Try guided practice"));
    EXPECT_FALSE(savedProgress().isCompleted);

    const auto field = reader.waitFor(pid(), windowTitle, QStringLiteral("Practice field"), stepMs);
    ASSERT_TRUE(field);
    QFile::remove(xdg.root() + QStringLiteral("/engine.pid"));
    click(QStringLiteral("Start Practice"));
    ASSERT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs)) << "Start Practice recorded nothing";
    expectShown(QStringLiteral("Stop Practice"));
    captureScreen(QStringLiteral("onboarding-model-arrived-2-practice-recording"));
    speak();
    spin(300);
    click(QStringLiteral("Stop Practice"));
    EXPECT_TRUE(waitUntil([&] { return reader.text(*field) == typedText; }, stepMs))
        << reader.text(*field).toStdString();
    expectShown(QStringLiteral("Finish Onboarding"));
    captureScreen(QStringLiteral("onboarding-model-arrived-3-practice-done"));
    EXPECT_TRUE(savedProgress().hasCompletedGuidedPractice);
    EXPECT_FALSE(savedProgress().skippedGuidedPractice);

    click(QStringLiteral("Finish Onboarding"));
    EXPECT_TRUE(waitUntil([] { return !onboardingWindowShown(); }, stepMs));
    EXPECT_TRUE(savedProgress().isCompleted);
}

} // namespace
} // namespace quillane::test
