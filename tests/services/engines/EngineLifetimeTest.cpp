/*
 * Checks that engines end together with the program that started them, and that the cleaning
 * functions clear what an unfinished run left on the disk. The lifetime tests start a separate
 * runner program, which runs a shell script as its engine; the script reports process ids through
 * files in a temporary folder, and the tests follow those ids. The leftover tests fill redirected
 * folders with files to remove and files to keep, clean once and compare the folder listings, so a
 * file too many shows as well as one too few.
 */
#include "EngineTestSupport.h"

#include "platform/foundation/AppPaths.h"
#include "services/engines/EngineLeftovers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// A sanitizer build quitting on a machine loaded several times over took
// more than ten seconds; every wait ends as soon as its condition holds.
constexpr int onALoadedMachineMs = 60000;

// An engine that starts a helper of its own, writes both process ids and
// waits; the engine's id is written last, so its file means both are there.
class EngineLifetimeTest : public testing::Test {
protected:
    void SetUp() override { engine = makeEngineScript(); }

    // Engine and helper are not children of this process and could run on for up to ten minutes.
    // After the test that kills the runner the helper may well be alive, since only the engine is
    // expected to end there.
    void TearDown() override
    {
        for (const QString &name : {QStringLiteral("engine.pid"), QStringLiteral("helper.pid")}) {
            const qint64 pid = readPid(folder.filePath(name));
            if (processExists(pid)) {
                ::kill(pid_t(pid), SIGKILL);
            }
        }
    }

    QString makeEngineScript()
    {
        const QString path = folder.filePath(QStringLiteral("engine"));
        const QByteArray dir = QFile::encodeName(folder.path());
        // $! is the id of the background sleep and $$ that of the script. The engine's id goes to
        // a temporary name first and is then renamed within the folder, so a reader never meets an
        // empty or half-written engine.pid. The final wait keeps the engine alive as long as its
        // helper. The folder's path stands in single quotes and must not contain one.
        writeFile(path,
                  "#!/bin/sh\n"
                  "sleep 600 &\n"
                  "echo $! > '"
                      + dir
                      + "/helper.pid'\n"
                        "echo $$ > '"
                      + dir
                      + "/engine.tmp'\n"
                        "mv '"
                      + dir + "/engine.tmp' '" + dir
                      + "/engine.pid'\n"
                        "wait\n",
                  true);
        return path;
    }

    // Starts the program that runs the engine; true once the engine runs.
    bool startRunner(const QStringList &mode)
    {
        // The script's path comes first, then the mode with its own arguments. The macro has to be
        // a string literal, as QStringLiteral accepts nothing else.
        runner.start(QStringLiteral(QUILLANE_ENGINE_RUNNER_HELPER), QStringList{engine} + mode);
        return waitUntil([&] { return readPid(folder.filePath(QStringLiteral("engine.pid"))) > 0; },
                         onALoadedMachineMs);
    }

    qint64 enginePid() const { return readPid(folder.filePath(QStringLiteral("engine.pid"))); }
    qint64 helperPid() const { return readPid(folder.filePath(QStringLiteral("helper.pid"))); }

    QTemporaryDir folder;
    QString engine;
    // Declared last and so destroyed first: QProcess ends a runner that is still going before the
    // folder with the script and id files is removed.
    QProcess runner;
};

} // namespace

TEST_F(EngineLifetimeTest, AnEngineDiesWithAProgramThatWasKilled)
{
    ASSERT_TRUE(startRunner({QStringLiteral("stay")}));
    ASSERT_TRUE(processExists(enginePid()));
    ::kill(pid_t(runner.processId()), SIGKILL);
    // SIGKILL leaves the runner no chance to clean up, so whatever ends the engine must have been
    // arranged before.
    ASSERT_TRUE(runner.waitForFinished(onALoadedMachineMs));
    EXPECT_TRUE(waitUntil([&] { return !processExists(enginePid()); }, onALoadedMachineMs))
        << "the engine outlived the program that started it";
}

TEST_F(EngineLifetimeTest, AnEngineAndItsHelpersEndWhenTheProgramQuitsMidRun)
{
    // No signal is sent here: in this mode the runner ends by itself, and it is handed the file
    // whose appearance means that both processes are there.
    ASSERT_TRUE(startRunner({QStringLiteral("quit"), folder.filePath(QStringLiteral("engine.pid"))}));
    ASSERT_TRUE(runner.waitForFinished(onALoadedMachineMs));
    // Unlike after a kill, the helper has to go as well, so a single live process of the two keeps
    // the wait going.
    EXPECT_TRUE(
        waitUntil([&] { return !processExists(enginePid()) && !processExists(helperPid()); }, onALoadedMachineMs))
        << "engine running: " << processExists(enginePid()) << ", its helper running: " << processExists(helperPid());
}

TEST(EngineLeftovers, OnlyLeftoverRecordingsAndEngineFilesOfThisUserInThePrivateFolderAreRemoved)
{
    ScopedXdgEnvironment xdg;
    const QString folder = AppPaths::temporaryFolder();
    ASSERT_FALSE(folder.isEmpty());
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath(QStringLiteral("quillane-transcript-outside.txt"));
    writeFile(outsideFile, "someone else's words");

    // Two kinds of name rule meet here. After the transcript, grammar-prompt and warmup prefixes
    // the rest is loose and may even be missing, while a plain recording needs a full upper-case
    // UUID followed by .wav.
    const QStringList removed{QStringLiteral("quillane-transcript-0A1B2C3D.txt"),
                              QStringLiteral("quillane-grammar-prompt-AbC123.txt"),
                              QStringLiteral("quillane-transcript-"),
                              // A recording of a dictation the run never finished, and warm-ups.
                              QStringLiteral("quillane-0F8FAD5B-D9CB-469F-A165-70867728950E.wav"),
                              QStringLiteral("quillane-warmup-7C9E6679-7425-40DE-944B-E07FC1F90AE7.wav"),
                              QStringLiteral("quillane-warmup-AB12.wav.tmp")};
    for (const QString &name : removed) {
        writeFile(folder + QLatin1Char('/') + name, "dictated text");
    }
    // This name lacks the program's prefix, and the next one carries it only in the middle, so a
    // match has to begin at the start of the name.
    writeFile(folder + QStringLiteral("/recording-1.wav"), "RIFF");
    writeFile(folder + QStringLiteral("/notes-quillane-transcript-1.txt"), "kept");
    // Names that only look like a recording, and the single-instance lock.
    const QStringList lookalikes{
        QStringLiteral("quillane-0F8FAD5B.wav"), QStringLiteral("quillane-0f8fad5b-d9cb-469f-a165-70867728950e.wav"),
        QStringLiteral("quillane-0F8FAD5B-D9CB-469F-A165-70867728950E.wav.txt"),
        QStringLiteral("quillane-0F8FAD5B-D9CB-469F-A165-70867728950EX.wav"), QStringLiteral("quillane-menubar.lock")};
    // Each recording lookalike misses the pattern in one point: an id that is too short,
    // lower-case digits, text after .wav, or an extra X behind the id.
    for (const QString &name : lookalikes) {
        writeFile(folder + QLatin1Char('/') + name, "kept");
    }
    // A folder stays even when its name matches, together with what is in it.
    QDir().mkpath(folder + QStringLiteral("/quillane-transcript-folder/inner"));
    // The link's name matches too, but neither the link nor the file it points to may be touched.
    ASSERT_TRUE(QFile::link(outsideFile, folder + QStringLiteral("/quillane-transcript-link.txt")));
    QStringList kept{QStringLiteral("notes-quillane-transcript-1.txt"), QStringLiteral("quillane-transcript-folder"),
                     QStringLiteral("quillane-transcript-link.txt"), QStringLiteral("recording-1.wav")};
    kept += lookalikes;
    // Another user's file, where this test may hand one over.
    const QString foreign = folder + QStringLiteral("/quillane-grammar-prompt-foreign.txt");
    writeFile(foreign, "not ours");
    // Giving a file away usually takes root's rights. Where that is refused the file still belongs
    // to this user and would be removed like the others, so it proves nothing and is taken out.
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0) {
        kept << QStringLiteral("quillane-grammar-prompt-foreign.txt");
    } else {
        QFile::remove(foreign);
    }

    removeLeftoverDictationFiles();

    // System and Hidden widen the listing to entries that QDir leaves out by default, so nothing
    // unexpected goes unseen. Both lists are then sorted the same way, because QDir orders names
    // by rules of its own.
    QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    present.sort();
    kept.sort();
    EXPECT_EQ(present, kept);
    EXPECT_EQ(readFile(outsideFile), QByteArray("someone else's words"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/quillane-transcript-folder/inner")));
    removeLeftoverDictationFiles(); // nothing left to do: no error
}

// A run quit or killed while downloading leaves its partial model behind.
TEST(EngineLeftovers, PartialModelDownloadsGoAtTheNextStartAndModelsStay)
{
    ScopedXdgEnvironment xdg;
    const QString models = AppPaths::applicationSupport() + QStringLiteral("/models");
    const QString gemma = AppPaths::applicationSupport() + QStringLiteral("/gemma-cache");
    writeFile(models + QStringLiteral("/ggml-base.download"), "half a model");
    writeFile(models + QStringLiteral("/ggml-base.bin"), "a whole model");
    writeFile(models + QStringLiteral("/grammar.gguf"), "a grammar model");
    writeFile(gemma + QStringLiteral("/gemma-4-E2B-it.litertlm.download"), "half");
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("elsewhere.download")), "not ours");
    // The link has the suffix of a partial download but leads out of the folder; it must survive
    // along with its target.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("elsewhere.download")),
                            models + QStringLiteral("/linked.download")));

    removeLeftoverModelDownloads();

    QStringList present = QDir(models).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    present.sort();
    // Only the regular .download file is gone. Finished models stay whatever their suffix.
    EXPECT_EQ(present, QStringList({"ggml-base.bin", "grammar.gguf", "linked.download"}));
    EXPECT_TRUE(QDir(gemma).isEmpty());
    EXPECT_EQ(readFile(outside.filePath(QStringLiteral("elsewhere.download"))), QByteArray("not ours"));
}
