// Bringing the target forward and knowing which application is the target,
// against openbox and real peer applications.

#include "Peers.h"
#include "support/TestSupport.h"

#include "core/QuillaneError.h"
#include "platform/desktop/X11Workspace.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TargetFocuser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <signal.h>

using namespace quillane;
using namespace quillane::insertion;
using namespace std::chrono_literals;
using quillane::test::runTask;
using quillane::test::TextPeer;
using quillane::test::waitUntil;

namespace {

// QCoro's waitFor never returns when the awaited task throws: a failure is
// caught inside a coroutine and handed out as its text.
QCoro::Task<QString> outcomeOf(QCoro::Task<void> task)
{
    // Only QuillaneError is turned into text; an exception of another type still leaves this
    // coroutine.
    try {
        co_await task;
    } catch (const QuillaneError &error) {
        co_return error.description();
    }
    // A marker of this test for "no error". Comparing against it makes a failed check print the
    // error's description.
    co_return QStringLiteral("focused");
}

// The real workspace, counting the activations and launches asked of it.
class CountingWorkspace : public desktop::X11Workspace {
public:
    using X11Workspace::X11Workspace;
    bool activate(const desktop::RunningApplication &application) override
    {
        // Counted before the real call, so an activation that fails is counted too. Calls a test
        // makes directly on the workspace also add to it.
        ++activations;
        return X11Workspace::activate(application);
    }
    bool openApplication(const QString &bundleIdentifier) override
    {
        ++launches;
        return X11Workspace::openApplication(bundleIdentifier);
    }
    // Neither counter is ever reset, so the checks compare running totals. GoogleTest builds a new
    // fixture for each test, which starts them at zero again.
    int activations = 0;
    int launches = 0;
};

// The order of the members matters: the workspace is built from the connection, so the connection
// has to be declared before it. The environment comes first and is therefore also the last to be
// torn down.
struct FocusFixture : ::testing::Test {
    test::ScopedXdgEnvironment xdg;
    std::shared_ptr<desktop::X11Connection> connection = std::make_shared<desktop::X11Connection>();
    std::shared_ptr<CountingWorkspace> workspace = std::make_shared<CountingWorkspace>(connection);

    bool frontmostIs(qint64 pid)
    {
        // There may be no frontmost application for a moment, so the optional is tested before its
        // pid is read. The result is returned because ASSERT macros work only in functions
        // returning void; callers wrap it in ASSERT_TRUE.
        return waitUntil(
            [&] {
                const auto front = workspace->frontmostApplication();
                return front && front->processIdentifier == pid;
            },
            60000);
    }
    TargetApplication targetOf(qint64 pid)
    {
        // On a loaded machine a new window has been seen named active a
        // moment before the window manager lists it among its clients.
        std::optional<desktop::RunningApplication> app;
        // The lookup is stored from inside the condition, so the value that ended the wait is the
        // one converted below, without a second lookup that could come out differently.
        waitUntil([&] { return (app = workspace->runningApplication(pid)).has_value(); }, 10000);
        // This does not stop the test: after a failure an empty target is returned and the caller
        // carries on with it.
        EXPECT_TRUE(app);
        return app ? *ApplicationTargetResolver::targetApplication(*app) : TargetApplication{};
    }
};

// A window of this test process: "our own application" for the resolver.
struct OwnWindow {
    // The window lives exactly as long as this object, so a test keeps it in a local variable
    // while our own process has to be able to come to the front.
    QWidget widget;
    OwnWindow()
    {
        widget.setWindowTitle(QStringLiteral("quillane own window"));
        widget.resize(200, 100);
        widget.show();
    }
};

} // namespace

// Both peers run, but the bystander is awaited in front, so the twin is the one in need of
// activation. The expected total goes from 0 for the frontmost target to 1 for the twin and stays
// at 1 when there is no target.
TEST_F(FocusFixture, FrontmostTargetNeedsNoActivationAndAnotherInstanceStandsInForAnEndedOne)
{
    TextPeer twin(QStringLiteral("quillane-peer-twin"));
    TextPeer bystander(QStringLiteral("quillane-peer-bystander"));
    ASSERT_TRUE(twin.start());
    ASSERT_TRUE(bystander.start());
    ASSERT_TRUE(frontmostIs(bystander.pid()));
    TargetFocuser focuser(workspace, nullptr);

    QElapsedTimer clock;
    // The clock also covers targetOf(), so the limit of 1000 ms holds for looking the target up
    // and preparing it together.
    clock.start();
    const TargetApplication frontTarget = targetOf(bystander.pid());
    EXPECT_EQ(runTask(outcomeOf(focuser.prepareTargetForInsertion(frontTarget))), QStringLiteral("focused"));
    EXPECT_EQ(workspace->activations, 0);
    EXPECT_LT(clock.elapsed(), 1000);

    // The remembered process is gone; another instance of the same application runs.
    TargetApplication ended = targetOf(twin.pid());
    QProcess finished;
    finished.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(finished.waitForFinished());
    ended.processIdentifier = qint32(finished.processId());
    EXPECT_EQ(runTask(outcomeOf(focuser.prepareTargetForInsertion(ended))), QStringLiteral("focused"));
    EXPECT_EQ(workspace->activations, 1);
    EXPECT_EQ(workspace->frontmostApplication()->processIdentifier, twin.pid());

    // Without a target there is nothing to bring forward: the call succeeds and leaves the front
    // window alone.
    EXPECT_EQ(runTask(outcomeOf(focuser.prepareTargetForInsertion(std::nullopt))), QStringLiteral("focused"));
    EXPECT_EQ(workspace->activations, 1);
}

TEST_F(FocusFixture, ATargetThatIsNotRunningIsLaunchedOnceFromItsDesktopEntry)
{
    // The file name without its ending is the bundle identifier the target asks for below, so the
    // two have to stay the same.
    const QString entry = xdg.dataHome() + QStringLiteral("/applications/org.example.Launched.desktop");
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // StartupWMClass repeats the name given to the peer by --name. That ties the new window to
    // this entry, so the frontmost application can be reported with the entry's identifier and its
    // Name.
    file.write("[Desktop Entry]\nType=Application\nName=Launched Peer\nStartupWMClass=quillane-peer-launched\nExec="
               + test::textPeerPath().toUtf8() + " --name quillane-peer-launched --detached\n");
    // Closing flushes the buffered text to disk. The entry has to be complete before the focuser
    // looks for it.
    file.close();

    TextPeer bystander(QStringLiteral("quillane-peer-stays"));
    ASSERT_TRUE(bystander.start());
    ASSERT_TRUE(frontmostIs(bystander.pid()));

    // Only the identifier is set, and nothing with that identifier is running, so launching is the
    // one way left to reach the target.
    TargetApplication target;
    target.bundleIdentifier = QStringLiteral("org.example.Launched");
    TargetFocuser focuser(workspace, nullptr);
    EXPECT_EQ(runTask(outcomeOf(focuser.prepareTargetForInsertion(target))), QStringLiteral("focused"));
    // Also kept for its pid: no TextPeer object owns the launched process, so the test ends it
    // itself with that pid.
    const auto front = workspace->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.example.Launched"));
    EXPECT_EQ(front->localizedName, QStringLiteral("Launched Peer"));
    EXPECT_EQ(workspace->launches, 1);
    // Counted besides launches, because one request must also leave just one running application
    // with this identifier.
    int instances = 0;
    for (const auto &app : workspace->runningApplications()) {
        instances += app.bundleIdentifier == QStringLiteral("org.example.Launched") ? 1 : 0;
    }
    EXPECT_EQ(instances, 1);
    ::kill(pid_t(front->processIdentifier), SIGTERM);
}

TEST_F(FocusFixture, ResolverNeverTargetsThisApplicationAndRemembersTheLastOtherOne)
{
    TextPeer peer(QStringLiteral("quillane-peer-resolved"));
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(frontmostIs(peer.pid()));
    const TargetApplication peerTarget = targetOf(peer.pid());

    // Another application in front: it is the target, but nothing is remembered.
    ApplicationTargetResolver untracked(workspace);
    // The preferred target comes from the application in front at the time of the call. It is not
    // stored, so lastExternalApplication() stays empty without tracking or a capture.
    EXPECT_EQ(untracked.preferredInsertionTarget(), peerTarget);
    EXPECT_FALSE(untracked.lastExternalApplication());

    OwnWindow own;
    const qint64 ownPid = QCoreApplication::applicationPid();
    // Our window must be in front before the resolver is made. Otherwise the capture below could
    // still find the peer and remember it.
    ASSERT_TRUE(frontmostIs(ownPid));
    ApplicationTargetResolver resolver(workspace);
    resolver.captureInitialExternalApplication();
    EXPECT_FALSE(resolver.lastExternalApplication());
    EXPECT_FALSE(resolver.preferredInsertionTarget());

    // The second call checks that starting twice does no harm to what follows.
    resolver.startTracking();
    resolver.startTracking();
    ASSERT_TRUE(workspace->activate(*workspace->runningApplication(peer.pid())));
    // The tracker learns of the activation while events are processed, so the result has to be
    // waited for and cannot be checked straight after activate().
    ASSERT_TRUE(waitUntil([&] { return resolver.lastExternalApplication() == peerTarget; }));
    resolver.captureInitialExternalApplication();
    EXPECT_EQ(resolver.lastExternalApplication(), peerTarget);

    // Coming back to our own window changes nothing.
    ASSERT_TRUE(workspace->activate(*workspace->runningApplication(ownPid)));
    ASSERT_TRUE(frontmostIs(ownPid));
    // Gives a wrong update time to arrive. Checked at once, the old value could pass merely
    // because the tracker had not yet seen the change.
    test::spin(200);
    EXPECT_EQ(resolver.lastExternalApplication(), peerTarget);
    EXPECT_EQ(resolver.preferredInsertionTarget(), peerTarget);

    // An identifier alone is not enough here: without a process identifier no target is made.
    desktop::RunningApplication noProcess;
    noProcess.bundleIdentifier = QStringLiteral("x");
    EXPECT_FALSE(ApplicationTargetResolver::targetApplication(noProcess));
}

TEST_F(FocusFixture, MenuBarResolutionWaitsBrieflyForFocusToComeBack)
{
    TextPeer first(QStringLiteral("quillane-peer-menu-first"));
    TextPeer second(QStringLiteral("quillane-peer-menu-second"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    // Both targets are read while their peers are running, so later results can be compared as
    // whole values and not by pid alone.
    const TargetApplication firstTarget = targetOf(first.pid());
    const TargetApplication secondTarget = targetOf(second.pid());
    OwnWindow own;
    const qint64 ownPid = QCoreApplication::applicationPid();
    ASSERT_TRUE(frontmostIs(ownPid));

    ApplicationTargetResolver resolver(workspace);
    resolver.startTracking();
    // These steps build the state of a click in our own menu: the first peer is remembered, and
    // then our window holds the focus.
    ASSERT_TRUE(workspace->activate(*workspace->runningApplication(first.pid())));
    ASSERT_TRUE(waitUntil([&] { return resolver.lastExternalApplication() == firstTarget; }));
    ASSERT_TRUE(workspace->activate(*workspace->runningApplication(ownPid)));
    ASSERT_TRUE(frontmostIs(ownPid));

    // Focus never returns: the remembered application, after the deadline.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(resolver.resolveMenuBarInsertionTarget()), firstTarget);
    // Only a lower bound: it shows that the resolver really waited for focus before it fell back
    // to the remembered application.
    EXPECT_GE(clock.elapsed(), 790);

    // Focus goes to another application 200 ms after the click: that one, at once.
    QTimer::singleShot(200, [&] { workspace->activate(*workspace->runningApplication(second.pid())); });
    // The single shot is armed just before the clock restarts, hence a lower bound of 190 and not
    // 200. It fires while runTask() processes events, in the middle of the resolver's wait.
    clock.restart();
    EXPECT_EQ(runTask(resolver.resolveMenuBarInsertionTarget()), secondTarget);
    EXPECT_GE(clock.elapsed(), 190);
    // Staying below the 790 of the first case shows that the resolver returned on the focus change
    // and did not sit out its deadline.
    EXPECT_LT(clock.elapsed(), 790);
    // The tracker is still running, so the same focus change also replaced the remembered first
    // peer.
    EXPECT_EQ(resolver.lastExternalApplication(), secondTarget);
}
