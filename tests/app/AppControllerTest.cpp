/*
 * Exercises a whole AppController built over a private home, fake hotkeys and a settings store
 * that tests fill before building, because the controller reads its stored records while it is
 * constructed. A test can swap single services in the build callback, keeping a plain pointer to
 * what it hands over, and then presses the registered shortcuts or calls the coordinators
 * directly. Dictations run a fixture whisper-cli as a real child process, told through environment
 * variables what to answer and where to log. Results arrive on later turns of the event loop, so
 * waitUntil is used for what must happen and a fixed spin for what must not. A warm-up runs the
 * same engine as a dictation, so tests that read the engine's log or count store accesses first
 * let it finish.
 */
#include "AppControllerHarness.h"
#include "support/QtPrinters.h"

#include "core/OperationCancelled.h"
#include "models/JsonCoding.h"
#include "models/OnboardingProgress.h"
#include "services/engines/ModelManagers.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "services/organization/LocalAuditLogService.h"
#include "services/organization/UsageAnalyticsService.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>
#include <QSemaphore>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <qcorotimer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string_view>

using namespace quillane;
using namespace quillane::test;

namespace {

// What a press of the dictation shortcut runs, as it was registered.
std::function<void()> toggleHandler(const FakeHotkeys &hotkeys)
{
    // The handler is returned as a copy, so it can still be called after the list of bindings has
    // been replaced by a new registration.
    for (const HotkeyBinding &binding : hotkeys.current) {
        if (binding.id == QStringLiteral("toggle")) {
            return binding.handler;
        }
    }
    // Without a "toggle" binding the result is an empty std::function, which throws
    // std::bad_function_call when called. Callers therefore assert on it before the first press.
    return {};
}

// --- Construction ---------------------------------------------------------------

TEST(AppControllerConstruction, FreshMachineSavesDefaultsAndHasNoOnboardingProgress)
{
    ControllerHarness h;
    AppController &controller = h.build();
    EXPECT_FALSE(controller.hadSavedOnboardingProgress());
    EXPECT_EQ(controller.appState().onboarding().selectedModelPreset, OnboardingModelPreset::base);
    // The raw bytes are looked at first: comparing loaded settings alone would not prove that
    // construction wrote anything, as a store can also hand out defaults for a missing record.
    ASSERT_TRUE(h.defaults->data(QString::fromLatin1(SettingsStore::defaultKey)).has_value());
    EXPECT_EQ(controller.appState().settings(), SettingsStore(h.defaults).load());
    EXPECT_EQ(controller.appState().state(), DictationState::idle());
}

// Runs the same stored progress through two fresh machines, first with the experimental switch off
// and then on. The only difference between the rounds is that flag, so a different preset in the
// end can only come from the controller weighing the stored preset against the settings.
TEST(AppControllerConstruction, StoredGemmaPresetNeedsTheExperimentalSwitch)
{
    // The stored record never brings the Gemma preset back by itself, so a
    // store that does (as another reader of the record might) stands in: the
    // controller's own rule is what is checked here.
    class GemmaOnboardingStore final : public OnboardingStore {
    public:
        using OnboardingStore::OnboardingStore;
        // Starts from what the real store reads, so the other fields still come from the saved
        // record, and replaces the preset alone. That keeps hasCompletedTestRecording usable as
        // proof that the record itself was loaded.
        OnboardingProgress load() const override
        {
            OnboardingProgress progress = OnboardingStore::load();
            progress.selectedModelPreset = OnboardingModelPreset::gemmaE2B;
            return progress;
        }
    };
    for (bool experimental : {false, true}) {
        SCOPED_TRACE(experimental);
        ControllerHarness h;
        OnboardingProgress progress;
        progress.selectedModelPreset = OnboardingModelPreset::gemmaE2B;
        // This flag must survive in both rounds. It shows that a refused preset is exchanged by
        // itself and the rest of the progress is not thrown away with it.
        progress.hasCompletedTestRecording = true;
        OnboardingStore(h.defaults).save(progress);
        // Read through the plain store, the saved gemmaE2B comes back as largeV3. Without the
        // subclass above both rounds would therefore start from largeV3, and the round with the
        // switch on could never end with gemmaE2B.
        EXPECT_EQ(OnboardingStore(h.defaults).load().selectedModelPreset, OnboardingModelPreset::largeV3);
        AppSettings settings = AppSettings::defaultValue();
        settings.enableExperimentalGemmaTesting = experimental;
        // The settings have to be stored before build(), since the switch is weighed against the
        // preset during construction.
        SettingsStore(h.defaults).save(settings);

        AppController &controller = h.build([&](AppControllerServices &services) {
            services.onboardingStore = std::make_unique<GemmaOnboardingStore>(h.defaults);
        });
        EXPECT_TRUE(controller.hadSavedOnboardingProgress());
        EXPECT_TRUE(controller.appState().onboarding().hasCompletedTestRecording);
        EXPECT_EQ(controller.appState().onboarding().selectedModelPreset,
                  experimental ? OnboardingModelPreset::gemmaE2B : OnboardingModelPreset::largeV3);
    }
}

TEST(AppControllerConstruction, UnreadableStoredDataStartsWithDefaultsAndIsKept)
{
    ControllerHarness h;
    // The same bytes go under four keys, so a copy set aside can later be recognised by its
    // content, whatever its full key is. They open like a JSON object but do not parse.
    const QByteArray garbage("{not json");
    h.writeStored(QString::fromLatin1(SettingsStore::defaultKey), garbage);
    h.writeStored(QString::fromLatin1(OnboardingStore::key), garbage);
    h.writeStored(UsageAnalyticsService::kStorageKey, garbage);
    h.writeStored(QStringLiteral("quillane.audit-log.v1"), garbage);

    AppController &controller = h.build();
    EXPECT_EQ(controller.appState().settings().shortcut, HotkeyShortcut::commandShiftSpace);
    EXPECT_EQ(controller.appState().settings().transcriptionLanguage, QStringLiteral("auto"));
    EXPECT_EQ(controller.appState().onboarding().selectedModelPreset, OnboardingModelPreset::base);
    // Stored analytics and the audit log are read in the background. Looking at the audit events
    // before that has finished would find an empty list whatever the stored data held.
    ASSERT_TRUE(waitUntil([&] { return controller.isAnalyticsLoaded(); }));
    EXPECT_TRUE(controller.appState().recentAuditEvents().empty());

    // Nothing the user wrote is lost: the settings are copied aside, and the
    // onboarding progress stays in place or, once the onboarding state is
    // saved, is copied aside first.
    bool settingsAside = false;
    bool onboardingAside = false;
    // The copies are searched for by the beginning of their key and by their exact content.
    // Nothing here depends on what follows "unreadable" in the key, but a copy that was cut short
    // or re-encoded would not count.
    for (const QString &key : h.defaults->keys()) {
        settingsAside |=
            key.startsWith(QStringLiteral("quillane.settings.v1.unreadable")) && h.defaults->data(key) == garbage;
        onboardingAside |= key.startsWith(QString::fromLatin1(OnboardingStore::key) + QStringLiteral(".unreadable"))
            && h.defaults->data(key) == garbage;
    }
    EXPECT_TRUE(settingsAside);
    EXPECT_TRUE(onboardingAside || h.defaults->data(QString::fromLatin1(OnboardingStore::key)) == garbage);

    // The first audit entry replaces the unreadable log only after copying it aside.
    controller.updateSettings([](AppSettings &) {});
    // The change above alters no setting, yet it is audited all the same. That makes the log be
    // written, so the copy of the old bytes has to exist by now.
    bool copiedAside = false;
    for (const QString &key : h.defaults->keys()) {
        copiedAside |=
            key.startsWith(QStringLiteral("quillane.audit-log.v1.unreadable")) && h.defaults->data(key) == garbage;
    }
    EXPECT_TRUE(copiedAside) << h.defaults->keys().join(QLatin1Char(' ')).toStdString();
}

TEST(AppControllerConstruction, StoredAnalyticsReachTheStateOnceReadInTheBackground)
{
    ControllerHarness h;
    // One event of 12 words, dated a minute back. The state has to show 1 recording and 12 words,
    // figures that a machine without stored analytics could not produce.
    const UsageEvent event(currentDate() - 60, std::nullopt, std::nullopt, std::nullopt, 12, 0.05);
    {
        // The writing service lives in its own block, so it is gone before the controller opens
        // the same key.
        UsageAnalyticsService store(h.defaults, UsageAnalyticsService::kStorageKey, 12, AnalyticsCalendar::current());
        store.record(event);
    }
    AppController &controller = h.build();
    ASSERT_TRUE(waitUntil([&] { return controller.appState().usageSnapshot().today.recordings == 1; }));
    EXPECT_EQ(controller.appState().usageSnapshot().today.words, 12);
}

// --- Dictation events ---------------------------------------------------------------

TEST(AppControllerEvents, ErrorsAndIdleReachTheStateInOrder)
{
    ControllerHarness h;
    AppController &controller = h.build();
    AppState &state = controller.appState();

    // Events are handed over directly, without the event loop, so each check sees the state
    // exactly as that one call left it. An error event sets two things: the message and the error
    // state that carries it.
    controller.handleCoordinatorEvent(DictationCoordinatorEvent::error(QStringLiteral("Engine failed.")), state,
                                      controller.analyticsService());
    EXPECT_EQ(state.lastError(), QStringLiteral("Engine failed."));
    EXPECT_EQ(state.state(), DictationState::error(QStringLiteral("Engine failed.")));

    // Recording replaces the error state but leaves the message standing. Someone who starts again
    // at once can still read why the last attempt failed; the idle event below is what clears it.
    controller.handleCoordinatorEvent(DictationCoordinatorEvent::stateChanged(DictationState::recording()), state,
                                      controller.analyticsService());
    EXPECT_EQ(state.state(), DictationState::recording());
    EXPECT_EQ(state.lastError(), QStringLiteral("Engine failed."));

    controller.handleCoordinatorEvent(DictationCoordinatorEvent::stateChanged(DictationState::idle()), state,
                                      controller.analyticsService());
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_FALSE(state.lastError().has_value());
}

// --- Start-up -----------------------------------------------------------------------

TEST(AppControllerStartup, RegistersShortcutsAndReportsWhyWhenItCannot)
{
    ControllerHarness h;
    AppController &controller = h.build();
    controller.startup();
    // An assertion instead of an expectation, because the lines below index the first two entries
    // and would read past the end of a shorter list.
    ASSERT_GE(h.hotkeys->current.size(), 2u);
    EXPECT_EQ(h.hotkeys->current[0].id, QStringLiteral("toggle"));
    EXPECT_EQ(h.hotkeys->current[0].shortcut, HotkeyShortcut::commandShiftSpace);
    EXPECT_EQ(h.hotkeys->current[1].id, QStringLiteral("cycle-language"));
    EXPECT_EQ(h.hotkeys->current[1].shortcut, HotkeyShortcut::commandOptionL);

    ControllerHarness noDisplay;
    AppController &other = noDisplay.build();
    // Set between build() and startup(), because registration belongs to startup(). The very first
    // attempt is thus the one that fails, and the other harness above stays unaffected.
    noDisplay.hotkeys->failWithStatus = -1;
    other.startup();
    const QString expected =
        QStringLiteral("Failed to register hotkeys: Could not install hotkey event handler (status -1).");
    EXPECT_EQ(other.appState().lastError(), expected);
    EXPECT_EQ(other.appState().state(), DictationState::error(expected));

    // Seen and dismissed: a settings change that leaves the shortcuts alone
    // neither asks for them again nor brings the message back.
    other.appState().clearErrorIfNeeded();
    other.updateSettings([](AppSettings &settings) { settings.theme = AppTheme::dark; });
    // The fake counts an attempt even when it refuses it: this 1 is the failed registration from
    // startup(). A second one would mean that the theme change had asked for the shortcuts again.
    EXPECT_EQ(noDisplay.hotkeys->registrations, 1);
    EXPECT_FALSE(other.appState().lastError().has_value());
    EXPECT_EQ(other.appState().state(), DictationState::idle());
}

// Stored analytics and the audit log are decoded beside the running program,
// never before the start-up step that registers the shortcuts: nothing reads
// them before the event loop has run that step, and they are there soon after.
TEST(AppControllerStartup, StoredAnalyticsAreReadOnlyAfterTheShortcutsAreRegistered)
{
    // Wraps the harness's store and counts reads of the two background records. The counters are
    // atomic because the reads may happen on a pool worker while the test thread looks at them,
    // and mutable because data() is const.
    class CountingDefaults final : public UserDefaults {
    public:
        explicit CountingDefaults(std::shared_ptr<UserDefaults> inner)
            : m_inner(std::move(inner))
        {
        }
        std::optional<QByteArray> data(const QString &key) const override
        {
            if (key == UsageAnalyticsService::kStorageKey) {
                ++usageReads;
            }
            if (key == LocalAuditLogService::kStorageKey) {
                ++auditReads;
            }
            return m_inner->data(key);
        }
        bool setData(const QString &key, const QByteArray &value) override { return m_inner->setData(key, value); }
        void remove(const QString &key) override { m_inner->remove(key); }
        QStringList keys() const override { return m_inner->keys(); }

        mutable std::atomic<int> usageReads{0};
        mutable std::atomic<int> auditReads{0};

    private:
        std::shared_ptr<UserDefaults> m_inner;
    };

    ControllerHarness h;
    const Date now = currentDate();
    std::vector<UsageEvent> events;
    // One event a day for 300 days gives the background load a record of real size to decode.
    // Counting starts at day 1, and each event has 12 words, so the average shown at the end is
    // above zero once they have been taken in.
    for (int day = 1; day <= 300; ++day) {
        events.emplace_back(now - day * 86400.0, std::nullopt, QStringLiteral("org.example.Editor"),
                            QStringLiteral("Editor"), 12, 3.0);
    }
    h.writeStored(UsageAnalyticsService::kStorageKey,
                  json::compact(json::encodeArray(events, [](const UsageEvent &event) { return event.toJson(); })));
    // Notes, as the shortcuts are registered, how often the stored analytics
    // were read by then. It first lets any worker already started run to its
    // end: a load queued before the start-up step has read them by then.
    class OrderRecordingHotkeys final : public HotkeyManaging {
    public:
        OrderRecordingHotkeys(std::unique_ptr<HotkeyManaging> inner, std::shared_ptr<CountingDefaults> counting)
            : m_inner(std::move(inner))
            , m_counting(std::move(counting))
        {
        }
        void registerBindings(const std::vector<HotkeyBinding> &bindings) override
        {
            // Only the first registration is noted; later ones must not overwrite the figure. The
            // optional stays empty until then, and an empty optional does not equal 0, so the
            // check further down also fails if registration never happened.
            if (!readsAtFirstRegistration) {
                QThreadPool::globalInstance()->waitForDone(10000);
                // Both counters are added up: a single read of either record before this point
                // makes the sum differ from 0.
                readsAtFirstRegistration = m_counting->usageReads + m_counting->auditReads;
            }
            // Passed on to the fake underneath, so h.hotkeys keeps counting and h.hotkeys->current
            // keeps being filled as in the other tests.
            m_inner->registerBindings(bindings);
        }
        void retryRefusedBindings() override { m_inner->retryRefusedBindings(); }
        void unregister() override { m_inner->unregister(); }

        std::optional<int> readsAtFirstRegistration;

    private:
        std::unique_ptr<HotkeyManaging> m_inner;
        std::shared_ptr<CountingDefaults> m_counting;
    };

    auto counting = std::make_shared<CountingDefaults>(h.defaults);
    // The wrapper moves into the services, so the test keeps a plain pointer to look into it. It
    // may be used only while the controller still holds the object.
    OrderRecordingHotkeys *order = nullptr;
    AppController &controller = h.build([&](AppControllerServices &services) {
        services.userDefaults = counting;
        // With this set to false the test never calls startup() itself. The step runs once
        // waitUntil below turns the event loop, which is why nothing is registered yet right after
        // build().
        services.deferStartup = false;
        auto recording = std::make_unique<OrderRecordingHotkeys>(std::move(services.hotkeyManager), counting);
        order = recording.get();
        // The fake is moved into the wrapper before the wrapper takes its place. The other order
        // would leave the wrapper around an emptied pointer.
        services.hotkeyManager = std::move(recording);
    });
    // Nothing is read while the controller is built: no worker was started.
    QThreadPool::globalInstance()->waitForDone(10000);
    EXPECT_EQ(counting->usageReads, 0) << "read before the start-up step ran";
    EXPECT_EQ(counting->auditReads, 0) << "the audit log was read before the start-up step ran";
    EXPECT_EQ(h.hotkeys->registrations, 0);

    ASSERT_TRUE(waitUntil([&] { return controller.isAnalyticsLoaded(); }));
    EXPECT_GE(h.hotkeys->registrations, 1);
    EXPECT_EQ(order->readsAtFirstRegistration, 0) << "the stored analytics were read before the shortcuts' turn";
    // Exactly one read each: more would mean that a record is loaded again after the background
    // read, fewer that it was never taken from the store.
    EXPECT_EQ(counting->usageReads, 1);
    EXPECT_EQ(counting->auditReads, 1);
    // The loaded flag and the figures in the state are waited for separately, so the test does not
    // rely on both appearing in the same turn.
    ASSERT_TRUE(waitUntil([&] { return controller.appState().usageSnapshot().averageWordsPerRecording > 0; }));
}

TEST(AppControllerStartup, LaunchAtLoginFollowsTheSettingAndReportsAFailure)
{
    ControllerHarness h;
    AppSettings settings = AppSettings::defaultValue();
    settings.launchAtLogin = true;
    SettingsStore(h.defaults).save(settings);
    // A file where the autostart folder belongs: the entry cannot be written.
    QFile blocker(QDir(h.xdg.configHome()).filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    AppController &controller = h.build();
    controller.startup();
    ASSERT_TRUE(controller.appState().lastError().has_value());
    // Only the beginning is compared, as the rest gives the reason for the failure. At start-up
    // the message speaks of "sync"; a change made by the user, in the next test, speaks of
    // "update".
    EXPECT_TRUE(controller.appState().lastError()->startsWith(QStringLiteral("Could not sync Launch at Login. ")));
    EXPECT_GE(h.hotkeys->current.size(), 2u) << "later start-up steps still run";

    QFile::remove(blocker.fileName());
    // The setting is already true from the stored record. Asking for it again must still write the
    // entry, and a success takes away both the old message and the error state.
    controller.setLaunchAtLoginEnabled(true);
    EXPECT_FALSE(controller.appState().lastError().has_value());
    EXPECT_EQ(controller.appState().state(), DictationState::idle());
    EXPECT_TRUE(controller.launchAtLoginService().isEnabled());
    EXPECT_TRUE(controller.appState().settings().launchAtLogin);
}

TEST(AppControllerSettings, FailedLaunchAtLoginChangeLeavesTheSetting)
{
    ControllerHarness h;
    AppController &controller = h.build();
    QFile blocker(QDir(h.xdg.configHome()).filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Counted before and after the refused change. A change that did not take place must leave no
    // audit event, just as it leaves the setting off.
    const int auditsBefore = static_cast<int>(controller.auditLogService().recent(100).size());

    controller.setLaunchAtLoginEnabled(true);
    EXPECT_FALSE(controller.appState().settings().launchAtLogin);
    ASSERT_TRUE(controller.appState().lastError().has_value());
    EXPECT_TRUE(controller.appState().lastError()->startsWith(QStringLiteral("Could not update Launch at Login. ")));
    EXPECT_EQ(static_cast<int>(controller.auditLogService().recent(100).size()), auditsBefore);
}

// --- Settings path --------------------------------------------------------------------

TEST(AppControllerSettings, EveryChangeIsNormalisedSavedAuditedAndOnlyShortcutChangesReachTheGrabs)
{
    ControllerHarness h;
    AppController &controller = h.build();
    controller.startup();
    // Everything below is compared with the count after startup(), so the number of registrations
    // that start-up itself makes does not matter.
    const int registrations = h.hotkeys->registrations;

    // Each value is one the settings must not keep as given. "  FR " is trimmed and lower-cased to
    // "fr", -3 is raised to 1, and the four words shrink to two: both spellings of quillane become
    // one entry, and the empty string is dropped.
    controller.updateSettings([](AppSettings &s) {
        s.transcriptionLanguage = QStringLiteral("  FR ");
        s.unknownWordPromptLimitPerTranscript = -3;
        s.ignoredUnknownWords = {QStringLiteral(" Quillane "), QStringLiteral("quillane"), QStringLiteral(""),
                                 QStringLiteral("Zed")};
    });
    const AppSettings &next = controller.appState().settings();
    EXPECT_EQ(next.transcriptionLanguage, QStringLiteral("fr"));
    EXPECT_EQ(next.unknownWordPromptLimitPerTranscript, 1);
    EXPECT_EQ(next.ignoredUnknownWords, (QStringList{QStringLiteral("quillane"), QStringLiteral("zed")}));
    // The stored record is compared with the settings held in memory, so it must contain the
    // normalised values and not the ones the change wrote.
    EXPECT_EQ(SettingsStore(h.defaults).load(), next);
    EXPECT_EQ(h.hotkeys->registrations, registrations);

    // One change and the number of changed values its audit event must name, written as text
    // because the event's metadata holds strings.
    struct Case {
        const char *name;
        AppController::SettingsChange change;
        QString changed;
    } cases[] = {
        {"nothing", [](AppSettings &) {}, QStringLiteral("0")},
        {"theme", [](AppSettings &s) { s.theme = AppTheme::dark; }, QStringLiteral("1")},
        {"grammar flag, stored under two keys", [](AppSettings &s) { s.grammarSuggestionsEnabled = true; },
         QStringLiteral("2")},
        {"a grammar flag the Gemma preset forces off again",
         [](AppSettings &s) {
             // The count of 4 adds up like this: the URL and the experimental flag are one each,
             // and the grammar flag, left on by the case before, is forced off under its two keys.
             // autoApplyGrammarSuggestions is set here but forced back to false, so it adds
             // nothing.
             s.modelDownloadURL = downloadURL(OnboardingModelPreset::gemmaE2B);
             s.enableExperimentalGemmaTesting = true;
             s.autoApplyGrammarSuggestions = true;
         },
         QStringLiteral("4")},
    };
    // The cases run on one controller, and each is compared with the settings the one before left
    // behind. Their order matters: the last case needs the grammar flag that the third switches
    // on.
    for (const Case &c : cases) {
        controller.updateSettings(c.change);
        // The newest event stands at the front, so this is the one the change just made. It is
        // copied and not referenced, which keeps it valid if the list changes.
        const AuditEvent latest = controller.appState().recentAuditEvents().front();
        EXPECT_EQ(latest.metadata.value(QStringLiteral("changed")), c.changed) << c.name;
        EXPECT_EQ(latest.metadata.value(QStringLiteral("source")), QStringLiteral("local"));
        EXPECT_EQ(latest.actorUserID, QStringLiteral("local-user"));
        EXPECT_EQ(latest.entityType, QStringLiteral("AppSettings"));
        EXPECT_EQ(latest.entityID, QStringLiteral("local"));
        EXPECT_FALSE(latest.orgID.has_value());
    }
    EXPECT_FALSE(controller.appState().settings().grammarSuggestionsEnabled);
    EXPECT_FALSE(controller.appState().settings().autoApplyGrammarSuggestions);
    // One event for the normalised change at the top and one for each of the four cases, the empty
    // one included. startup() itself adds none.
    EXPECT_EQ(controller.appState().recentAuditEvents().size(), 5u);
    EXPECT_EQ(h.hotkeys->registrations, registrations);

    controller.updateSettings([](AppSettings &s) { s.languageCycleShortcut = HotkeyShortcut::commandOptionL; });
    EXPECT_EQ(h.hotkeys->registrations, registrations) << "the same shortcut as before";
    const HotkeyShortcut slotFour{AppleKeyboardConstants::keyD,
                                  AppleKeyboardConstants::modifierCommand | AppleKeyboardConstants::modifierShift};
    controller.updateSettings([&](AppSettings &s) { s.setHotbarShortcut(4, slotFour); });
    EXPECT_EQ(h.hotkeys->registrations, registrations + 1);
    // The toggle is at 0 and the language shortcut at 1, so slot 4 at index 5 leaves 2 to 4 to the
    // slots before it. With at() a missing slot raises an exception where [] would read past the
    // end.
    EXPECT_EQ(h.hotkeys->current.at(5).id, QStringLiteral("hotbar-4"));
    EXPECT_EQ(h.hotkeys->current.at(5).shortcut, slotFour);
}

TEST(AppControllerSettings, AValueThatCannotBeWrittenStillGetsItsAuditEvent)
{
    ControllerHarness h;
    AppController &controller = h.build();
    controller.startup();
    // The count is taken after startup(), so exactly one more event can be demanded below.
    const size_t events = controller.appState().recentAuditEvents().size();
    EXPECT_NO_THROW(controller.updateSettings([](AppSettings &s) {
        // JSON has no number for infinity, so this field cannot be written as it stands. The whole
        // change must still go through: the theme is applied and the event is written, with a
        // count of 1 that stands for the theme alone.
        s.organizationProfile->createdAt = std::numeric_limits<double>::infinity();
        s.theme = AppTheme::dark;
    }));
    EXPECT_EQ(controller.appState().settings().theme, AppTheme::dark);
    ASSERT_EQ(controller.appState().recentAuditEvents().size(), events + 1);
    EXPECT_EQ(controller.appState().recentAuditEvents().front().metadata.value(QStringLiteral("changed")),
              QStringLiteral("1"));
}

TEST(AppControllerSettings, GrammarSwitchIsOffWithTheGemmaPreset)
{
    ControllerHarness h;
    AppController &controller = h.build();
    controller.setGrammarSuggestionsEnabled(true);
    EXPECT_TRUE(controller.appState().settings().grammarSuggestionsEnabled);
    // The preset is chosen through its download URL, together with the switch that permits it.
    // After that, the same call that worked a moment ago must leave the grammar flag off.
    controller.updateSettings([](AppSettings &s) {
        s.enableExperimentalGemmaTesting = true;
        s.modelDownloadURL = downloadURL(OnboardingModelPreset::gemmaE2B);
    });
    controller.setGrammarSuggestionsEnabled(true);
    EXPECT_FALSE(controller.appState().settings().grammarSuggestionsEnabled);
}

// The stored-settings providers: a saved change reaches the very next
// transcription, without rebuilding any service.
TEST(AppControllerSettings, ASettingsChangeReachesTheNextTranscription)
{
    ControllerHarness h;
    h.placeSpeechModel();
    // The fixture engine writes its arguments here, one to a line. This is how the test sees what
    // really reached the child process, beyond what the controller believes it passed.
    const QString argsLog = QDir(h.xdg.root()).filePath(QStringLiteral("whisper-args.log"));
    ScopedEnv logArgs("FAKE_WHISPER_ARGS_LOG", QFile::encodeName(argsLog));
    ScopedEnv text("FAKE_WHISPER_TEXT", "hello there");
    AppController &controller = h.build();

    // The assertions inside return from this lambda and not from the test, so a failure in the
    // first language does not keep the second from being tried.
    const auto dictateWith = [&](const QString &language) {
        controller.updateSettings([&](AppSettings &s) {
            s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
            s.transcriptionLanguage = language;
        });
        // Changing the engine path may start a warm-up, which runs the same program and writes to
        // the same log. It has to be over before the log is deleted, or its arguments could be
        // taken for those of the dictation.
        ASSERT_TRUE(waitUntil([&] { return !controller.isWarmupRunning(); }, 20000));
        QFile::remove(argsLog);
        runTask(controller.coordinator().toggle());
        ASSERT_EQ(controller.appState().state(), DictationState::idle()) << "events arrive on a later turn";
        // The toggle task has ended by now, but its event has not been delivered. Waiting for the
        // state makes sure that the second toggle meets a running recording.
        ASSERT_TRUE(waitUntil([&] { return controller.appState().state() == DictationState::recording(); }));
        runTask(controller.coordinator().toggle());
        ASSERT_TRUE(waitUntil([&] { return controller.appState().state() == DictationState::idle(); }, 20000));
        QFile log(argsLog);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QStringList arguments = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        // The language is the entry after "-l". QStringList::value gives an empty string past the
        // end, so a flag without a value fails the comparison and does not crash.
        const qsizetype flag = arguments.indexOf(QStringLiteral("-l"));
        ASSERT_GE(flag, 0);
        EXPECT_EQ(arguments.value(flag + 1), language);
    };
    // Two languages, neither of them the default "auto". The second run shows that the controller,
    // already used for a dictation, takes the new language without being built again.
    dictateWith(QStringLiteral("es"));
    dictateWith(QStringLiteral("fr"));
}

// The store of the application, counting what is read and written per key.
class CountingUserDefaults final : public UserDefaults {
public:
    explicit CountingUserDefaults(std::shared_ptr<UserDefaults> inner)
        : m_inner(std::move(inner))
    {
    }
    std::optional<QByteArray> data(const QString &key) const override
    {
        // Using [] on the hash adds a missing key with 0 before counting, so the first read of a
        // key gives 1. The member is mutable because data() is const.
        ++reads[key];
        return m_inner->data(key);
    }
    bool setData(const QString &key, const QByteArray &value) override
    {
        // Counted before the call is passed on, so a write that the inner store refuses is counted
        // as well.
        ++writes[key];
        return m_inner->setData(key, value);
    }
    void remove(const QString &key) override { m_inner->remove(key); }
    QStringList keys() const override { return m_inner->keys(); }
    // Passed on without counting: asking whether a value has changed is not a read of it. The
    // answer has to come from the real store, as the wrapper knows nothing of changes made behind
    // it.
    std::optional<QByteArray> changeStamp(const QString &key) const override { return m_inner->changeStamp(key); }
    SpliceResult spliceData(const QString &key, qsizetype expectedSize, const std::vector<ValuePiece> &pieces) override
    {
        // A partial write counts just like a full one, so a record that is extended piece by piece
        // cannot slip past the check for zero writes.
        ++writes[key];
        return m_inner->spliceData(key, expectedSize, pieces);
    }

    mutable QHash<QString, int> reads;
    QHash<QString, int> writes;

private:
    std::shared_ptr<UserDefaults> m_inner;
};

// On the way from the second press to the engine nothing is written, and
// the settings, unchanged since the first press, are not read again. Seen:
// the onboarding progress rewritten whole (and synced to disk) at every
// stop with the same content, and the settings read six to eight times per
// dictation. A change made by someone else is still seen at the next read.
TEST(AppControllerDictation, ADictationWritesNothingAndReadsUnchangedSettingsNoMore)
{
    ControllerHarness h;
    h.placeSpeechModel();
    ScopedEnv text("FAKE_WHISPER_TEXT", "Hello there, this is the dictated sentence.");
    auto counting = std::make_shared<CountingUserDefaults>(h.defaults);
    AppController &controller = h.build([&](AppControllerServices &services) {
        // All three are replaced, because the settings store and the onboarding store hold a store
        // of their own. Changing userDefaults alone would let their reads and writes go round the
        // counters.
        services.userDefaults = counting;
        services.settingsStore = std::make_unique<SettingsStore>(counting);
        services.onboardingStore = std::make_unique<OnboardingStore>(counting);
    });
    controller.updateSettings([](AppSettings &s) {
        s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
        s.transcriptionLanguage = QStringLiteral("en");
    });
    // Not running can also mean not begun yet. The second condition rules that out, so no warm-up
    // is left to start during the counted part.
    ASSERT_TRUE(waitUntil([&] { return !controller.isWarmupRunning() && controller.completedWarmups() > 0; }, 20000));
    AppState &state = controller.appState();
    const QString settingsKey = QString::fromLatin1(SettingsStore::defaultKey);
    const QString onboardingKey = QString::fromLatin1(OnboardingStore::key);

    // The second round shows that the first leaves nothing behind which would make the next stop
    // read or write again.
    for (int dictation = 0; dictation < 2; ++dictation) {
        SCOPED_TRACE(dictation);
        runTask(controller.coordinator().toggle());
        ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::recording(); }));
        // Cleared once the recording runs, so that only the way from the stop to the typed words
        // is counted. What the first press reads or writes is not judged here.
        counting->reads.clear();
        counting->writes.clear();
        controller.recordingFlowCoordinator().toggleRecordingWithDefaultTarget();
        ASSERT_TRUE(waitUntil(
            [&] { return state.lastTranscript() == QStringLiteral("Hello there, this is the dictated sentence."); },
            20000));
        ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::idle(); }, 20000));
        EXPECT_EQ(counting->reads.value(settingsKey), 0);
        EXPECT_EQ(counting->writes.value(settingsKey), 0);
        EXPECT_EQ(counting->writes.value(onboardingKey), 0);
        // Both rounds speak the same sentence. Without emptying the transcript, the wait for it in
        // the second round would be met by the text of the first.
        state.setLastTranscript(QString());
    }

    // Another program's change to the file is read.
    AppSettings changed = SettingsStore(std::make_shared<FileUserDefaults>()).load();
    changed.transcriptionLanguage = QStringLiteral("de");
    // Saved through a FileUserDefaults of its own, so neither the controller nor the counting
    // wrapper is told of the change. The controller has to find it in the file.
    ASSERT_TRUE(SettingsStore(std::make_shared<FileUserDefaults>()).save(changed));
    counting->reads.clear();
    EXPECT_EQ(controller.transcriber().currentSetup()->language, QStringLiteral("de"));
    // Exactly one read: none would mean that the old language was served from memory, and more
    // would mean that one question reads the record several times.
    EXPECT_EQ(counting->reads.value(settingsKey), 1);
}

// A long catch-up of sync merges pages into the settings the application
// holds and stores them with a later page: a dictation meanwhile uses the
// dictionary and snippets as merged, not the older ones in the settings file.
TEST(AppControllerDictation, ADictationUsesTheDictionaryAndSnippetsTheApplicationHolds)
{
    ControllerHarness h;
    h.placeSpeechModel();
    ScopedEnv text("FAKE_WHISPER_TEXT", "ask quillane about my signature");
    AppController &controller = h.build();
    controller.updateSettings([](AppSettings &s) {
        s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
        s.transcriptionLanguage = QStringLiteral("en");
    });
    ASSERT_TRUE(waitUntil([&] { return !controller.isWarmupRunning() && controller.completedWarmups() > 0; }, 20000));
    // Merged where they are held, as a kept page is, and not stored yet.
    PersonalDictionaryTerm term;
    term.spokenForm = QStringLiteral("quillane");
    term.writtenForm = QStringLiteral("Quillane");
    SnippetTemplate snippet;
    snippet.title = QStringLiteral("Signature");
    snippet.cuePhrase = QStringLiteral("my signature");
    snippet.content = QStringLiteral("Ada from Quillane");
    AppState &state = controller.appState();
    // Changing the held settings directly bypasses updateSettings(), so nothing is normalised,
    // saved or audited.
    state.heldSettings().personalDictionary.push_back(term);
    state.heldSettings().snippetTemplates.push_back(snippet);
    // Confirms the starting point: the file lacks the term. If it were already stored, the test
    // would pass even with a dictation that reads the file.
    ASSERT_TRUE(controller.settingsStore().load().personalDictionary.empty());

    runTask(controller.coordinator().toggle());
    ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::recording(); }));
    controller.recordingFlowCoordinator().toggleRecordingWithDefaultTarget();
    ASSERT_TRUE(waitUntil([&] { return !state.lastTranscript().isEmpty(); }, 20000));
    // The spoken text is "ask quillane about my signature". The dictionary turns quillane into
    // Quillane, and the cue phrase "my signature" gives way to the snippet's content, "Ada from
    // Quillane".
    EXPECT_EQ(state.lastTranscript().toStdString(), "ask Quillane about Ada from Quillane");
    ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::idle(); }, 20000));
}

// A recording is transcribed with the engine, model and language it began
// with: Gemma and the automatic language chosen while it records are for the
// next dictation. Seen: Gemma's engine took the recording, and a language
// changed meanwhile made whisper-cli run with "-l auto", then "-l en".
TEST(AppControllerDictation, ARecordingIsTranscribedWithTheEngineModelAndLanguageItBeganWith)
{
    ControllerHarness h;
    h.placeSpeechModel();
    const QString argsLog = QDir(h.xdg.root()).filePath(QStringLiteral("whisper-args.log"));
    ScopedEnv logArgs("FAKE_WHISPER_ARGS_LOG", QFile::encodeName(argsLog));
    ScopedEnv text("FAKE_WHISPER_TEXT", "hello there");
    AppController &controller = h.build();
    controller.updateSettings([](AppSettings &s) {
        s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
        s.transcriptionLanguage = QStringLiteral("en");
        // The switch is on from the start while the Whisper model is still selected. The URL alone
        // is then enough to turn the selection over to Gemma in the middle of the recording.
        s.enableExperimentalGemmaTesting = true;
    });
    ASSERT_TRUE(waitUntil([&] { return !controller.isWarmupRunning(); }, 20000));
    QFile::remove(argsLog);
    AppState &state = controller.appState();

    runTask(controller.coordinator().toggle());
    ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::recording(); }));
    controller.updateSettings([](AppSettings &s) {
        s.modelDownloadURL = downloadURL(OnboardingModelPreset::gemmaE2B);
        s.transcriptionLanguage = QStringLiteral("auto");
    });
    // Makes sure the change has really taken hold. If the selection still named Whisper, the rest
    // would pass without showing that the recording keeps its own engine.
    ASSERT_EQ(state.settings().selectedSpeechEngine(), SpeechEngineKind::gemma);
    runTask(controller.coordinator().toggle());
    ASSERT_TRUE(waitUntil([&] { return state.state().kind() != DictationState::Case::processing; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::idle(); }, 20000))
        << state.lastError().value_or(QString()).toStdString();
    EXPECT_EQ(state.lastTranscript(), QStringLiteral("hello there"));

    QFile log(argsLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "whisper-cli never ran";
    // Every run of the engine (a warm-up may have come after the settings
    // were stored): the whisper model, in English only.
    const QStringList runs = QString::fromUtf8(log.readAll()).split(QStringLiteral("--\n"), Qt::SkipEmptyParts);
    // Without any run in the log the loop below would check nothing and pass.
    ASSERT_FALSE(runs.isEmpty());
    for (const QString &run : runs) {
        const QStringList arguments = run.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // When a flag is missing, indexOf gives -1 and the first argument is compared in its
        // place, so the check reports the arguments without leaving the list.
        EXPECT_EQ(arguments.value(arguments.indexOf(QStringLiteral("-l")) + 1), QStringLiteral("en"))
            << arguments.join(u' ').toStdString();
        EXPECT_EQ(arguments.value(arguments.indexOf(QStringLiteral("-m")) + 1),
                  QDir(h.modelsFolder()).filePath(QStringLiteral("ggml-base.bin")));
    }
}

// The engine is gone when the recording stops: the recording is kept, the
// state says so and the message tells what to do in one paragraph; a
// discard deletes it and the failure goes with it, and a later press
// records anew.
TEST(AppControllerDictation, ARecordingWhoseEngineWentMissingIsKeptUntilDiscarded)
{
    // An empty path makes the search fall back on what the machine has installed. Such an engine
    // would take over as soon as the configured file is gone, and the failure this test needs
    // could not come about.
    if (const auto installed = WhisperCppTranscriber::resolveExecutablePath(QString())) {
        GTEST_SKIP() << installed->toStdString() << " is installed: an engine is always found";
    }
    ControllerHarness h;
    h.placeSpeechModel();
    ScopedEnv text("FAKE_WHISPER_TEXT", "hello there");
    // A copy in the private folder, because the test deletes the engine and must not touch the
    // shared fixture.
    const QString engine = QDir(h.xdg.root()).filePath(QStringLiteral("engine/whisper-cli"));
    QDir().mkpath(QFileInfo(engine).path());
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("whisper-cli")), engine));
    AppController &controller = h.build();
    controller.updateSettings([&](AppSettings &s) {
        s.whisperCLIPath = engine;
        s.transcriptionLanguage = QStringLiteral("en");
    });
    // A warm-up still using the engine would mix with the removal below, and its own failure is
    // not what is tested.
    ASSERT_TRUE(waitUntil([&] { return !controller.isWarmupRunning(); }, 20000));
    AppState &state = controller.appState();
    runTask(controller.coordinator().toggle());
    ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::recording(); }));
    // Taken away between the two presses: the recording was begun with an engine present, and only
    // the stop finds it missing.
    ASSERT_TRUE(QFile::remove(engine));
    runTask(controller.coordinator().toggle());
    ASSERT_TRUE(waitUntil([&] { return state.state().kind() == DictationState::Case::error; }, 20000));
    EXPECT_TRUE(state.hasKeptRecording());
    ASSERT_TRUE(state.lastError().has_value());
    EXPECT_EQ(*state.lastError(),
              QStringLiteral("whisper-cli not found. Run setup again or set the CLI path in Settings. ")
                  + DictationCoordinator::keptRecordingNotice);

    controller.discardKeptRecording();
    EXPECT_FALSE(state.hasKeptRecording());
    // The state and the coordinator each answer for themselves whether a recording is kept. Both
    // have to let go, or the panel and the next press would disagree.
    EXPECT_FALSE(controller.coordinator().hasKeptRecording());
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state(), DictationState::idle());

    // The engine is put back so that the new dictation can run to its end. What is tested from
    // here on is the press after a discard, not a second failure.
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("whisper-cli")), engine));
    runTask(controller.coordinator().toggle());
    EXPECT_TRUE(waitUntil([&] { return state.state() == DictationState::recording(); }))
        << "the press after a discard did not record";
    runTask(controller.coordinator().toggle());
    EXPECT_TRUE(waitUntil([&] { return state.state() == DictationState::idle(); }, 20000));
}

// --- Refusals during a dictation --------------------------------------------------------

class GrantedPermissions final : public PermissionManaging {
public:
    // Grants everything without asking, so the dictations below do not depend on the permissions
    // of the machine the tests run on.
    PermissionSnapshot currentPermissions() override
    {
        return PermissionSnapshot{true, MicrophoneAuthorizationState::authorized, true};
    }
    QCoro::Task<bool> requestMicrophonePermission() override { co_return true; }
    bool requestAccessibilityPermissionPrompt() override { return true; }
};

// Whoever refuses something, or fails at a side action, while a dictation
// records, the message is said and the recording goes on as it was: its
// state, so its capsule, its level meter and the microphone, and the next
// press still stops it and types the words. Seen: a slot given the main
// shortcut, or "Launch at login" switched with the autostart folder
// unwritable, set the error state, which took the capsule away and stopped
// the meter while the microphone kept recording.
TEST(AppControllerRefusals, NoRefusalDisturbsARecordingWhicheverPathReportsIt)
{
    ControllerHarness h;
    h.placeSpeechModel();
    ScopedEnv text("FAKE_WHISPER_TEXT", "hello there");
    AppSettings stored = AppSettings::defaultValue();
    stored.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
    // A viewer of an active team: team-scoped edits are refused.
    OrganizationMembership membership;
    membership.orgID = QStringLiteral("org");
    membership.userID = QStringLiteral("me");
    membership.role = TeamRole::viewer;
    membership.status = MembershipStatus::active;
    stored.organizationMembership = membership;
    // Stored before build(), so the membership and the engine path are in force from construction
    // on.
    SettingsStore(h.defaults).save(stored);
    AppController &controller = h.build([](AppControllerServices &services) {
        services.permissionService = std::make_unique<GrantedPermissions>();
        // No address to download the grammar model from.
        services.grammarModelManager = std::make_unique<DefaultModelManager>([] { return ModelConfig{}; });
    });
    AppState &state = controller.appState();
    RecordingFlowCoordinator &flow = controller.recordingFlowCoordinator();
    // The flow coordinator is bound and its shortcuts registered by hand, without running the
    // whole of startup(). bind() comes first in each test that does this.
    flow.bind();
    flow.registerHotkeys();
    // Looks the handler up at every press, since one of the paths makes the shortcuts be
    // registered anew. ADD_FAILURE is used because ASSERT cannot stand in a function that returns
    // a value, and the empty lambda lets the caller's immediate call go through.
    const auto binding = [&](const QString &id) -> std::function<void()> {
        for (const HotkeyBinding &candidate : h.hotkeys->current) {
            if (candidate.id == id) {
                return candidate.handler;
            }
        }
        ADD_FAILURE() << "no binding " << id.toStdString();
        return [] {};
    };

    // One way to be refused. The message is compared as a beginning, so a path can leave out a
    // changing reason such as the one after "Could not update Launch at Login. ".
    struct Path {
        const char *name;
        std::function<void()> refuse;
        QString message;
    };
    const std::vector<Path> paths{
        {"hotbar: a slot given the main shortcut",
         [&] { controller.hotbarManager().setHotbarShortcut(4, state.settings().shortcut); },
         QStringLiteral("That shortcut conflicts with the main recording shortcut.")},
        {"hot key: the main shortcut set to a slot's",
         [&] { flow.setGlobalShortcut(*controller.hotbarManager().hotbarShortcut(3)); },
         QStringLiteral("That shortcut conflicts with hotbar slot 3.")},
        {"hot key: the desktop refuses the new shortcuts",
         [&] {
             // The refusal is switched on for this one change and taken back straight after, so
             // the shortcuts of the paths that follow are not refused as well.
             h.hotkeys->failWithStatus = 10;
             controller.updateSettings([](AppSettings &s) {
                 s.languageCycleShortcut = HotkeyShortcut{AppleKeyboardConstants::keyK, 0x900};
             });
             h.hotkeys->failWithStatus.reset();
         },
         QStringLiteral("Failed to register hotkeys: Could not install hotkey event handler (status 10).")},
        {"language shortcut pressed", [&] { binding(QStringLiteral("cycle-language"))(); },
         QStringLiteral("Stop recording before switching transcription languages.")},
        {"unknown-word card: the same word again",
         [&] {
             UnknownWordPromptState prompt;
             prompt.isVisible = true;
             prompt.candidate = UnknownWordCandidate{QStringLiteral("Vantreo"), QString(), 1};
             // Differs from the detected word only in its capital letter: "vantreo" for "Vantreo".
             // That counts as the same word and is refused.
             prompt.replacementText = QStringLiteral("vantreo");
             state.setUnknownWordPrompt(prompt);
             controller.addUnknownWordMapping();
         },
         QStringLiteral("Replacement must be different from the detected word.")},
        {"settings: Launch at login with the autostart folder unwritable",
         [&] {
             // A file where the folder belongs.
             QFile blocker(QDir(h.xdg.configHome()).filePath(QStringLiteral("autostart")));
             // A failed assertion here leaves only this lambda. The test then goes on and fails at
             // the wait for the message, under the path's name.
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
             blocker.close();
             controller.setLaunchAtLoginEnabled(true);
             // Removed at once, so that the obstacle is there for this path alone.
             QFile::remove(blocker.fileName());
         },
         QStringLiteral("Could not update Launch at Login. ")},
        {"settings: a team term edited by a viewer",
         [&] {
             EXPECT_FALSE(controller.organizationManager().authorizeDictionaryMutation(DictionaryScope::team,
                                                                                       TeamResourceAction::update));
         },
         OrganizationManager::viewerMessage},
        {"settings: the Gemma runtime checked without its model file",
         [&] { controller.installGemmaRuntimeFromSettings(); },
         QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it.")},
        {"settings: the grammar model download fails",
         [&] { controller.onboardingCoordinator().prepareGrammarModel(false); },
         QStringLiteral("Model download URL is not configured.")},
    };
    // Each path gets a recording of its own on the same controller. A dictation spoilt by one
    // refusal would therefore also show up as a failure at the next start.
    for (const Path &path : paths) {
        SCOPED_TRACE(path.name);
        binding(QStringLiteral("toggle"))();
        // The recording state and the meter are both waited for, so that a meter found off further
        // down was stopped by the refusal and was not merely late to start.
        ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::recording() && flow.isMetering(); }));

        path.refuse();
        // Some paths report at once and others only after a turn of the event loop, so the message
        // is waited for in both cases.
        ASSERT_TRUE(waitUntil([&] { return state.lastError().value_or(QString()).startsWith(path.message); }))
            << state.lastError().value_or(QString()).toStdString();
        // What the state's followers do with a change happens on the next turns.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(state.state(), DictationState::recording());
        EXPECT_TRUE(flow.isMetering()) << "the meter stopped";
        // The state could be right while the recorder had already stopped. Asking the coordinator
        // itself covers the microphone's side.
        EXPECT_EQ(controller.coordinator().mode(), DictationCoordinator::Mode::recording);

        // The number of finished items is taken just before the stop. A new item shows that the
        // second press ended the recording with its words and did not throw them away.
        const int activities = int(state.recentActivityItems().size());
        binding(QStringLiteral("toggle"))();
        ASSERT_TRUE(waitUntil([&] { return int(state.recentActivityItems().size()) > activities; }, 20000))
            << "the stop press did not end the dictation with its words";
        ASSERT_TRUE(waitUntil([&] { return state.state().kind() != DictationState::Case::processing; }));
        EXPECT_FALSE(flow.isMetering());
        // The message and the card are cleared between rounds. A message left over could meet the
        // wait of a later path, or a card could change what the next press does.
        state.clearErrorIfNeeded();
        state.setUnknownWordPrompt(UnknownWordPromptState::inactive());
    }
}

// --- A press while the words are on their way ---------------------------------------

// Refines nothing, and only once let go.
class HeldRefiner final : public TranscriptRefining {
public:
    // Held by polling a flag every 5 ms and not by blocking, so the event loop keeps turning while
    // the words wait. Once let go, the text comes back unchanged, which lets the tests compare
    // whole sentences.
    QCoro::Task<RefinedTranscript> refine(QString rawText, DictationContext) override
    {
        while (hold) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        RefinedTranscript refined;
        refined.rawText = rawText;
        refined.refinedText = rawText;
        co_return refined;
    }
    bool hold = false;
};

// The grammar model: answers once let go, with the rewrite when there is one.
class HeldGrammar final : public GrammarSuggesting {
public:
    QCoro::Task<std::optional<GrammarSuggestion>> suggestion(QString text, QString languageCode) override
    {
        while (hold) {
            // Set only while an answer is held back, so it tells a test that the words are waiting
            // at the model right now. Tests reset it before each round.
            asked = true;
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        // Without a rewrite there is no suggestion, so no card comes up and the words go on as
        // dictated.
        if (!rewrite) {
            co_return std::nullopt;
        }
        co_return GrammarSuggestion{text.trimmed(), *rewrite, languageCode};
    }
    bool hold = false;
    bool asked = false;
    std::optional<QString> rewrite;
};

// Types at once, or waits (as on an application that does not answer)
// until cancelled, which types nothing.
class WaitingInserter final : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        // The count of cancels is remembered on entry, so that only a cancel that comes during
        // this insertion ends it. One from an earlier dictation has no effect here.
        const int cancelsBefore = cancels;
        mostAtOnce = std::max(mostAtOnce, ++running);
        // The wait ends in two ways: the test lets go, and the text is typed, or cancel() raises
        // the count. If both happen between two polls, the cancel wins, as the checks below look
        // at the count and not at the flag.
        while (wait && cancels == cancelsBefore) {
            waiting = true;
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        waiting = false;
        // Counted down before anything can be thrown, so that running returns to 0 on each way
        // out. Tests rely on that to say that no words are being typed.
        --running;
        // Once the paste keys have gone, a cancel cannot take them back, so the outcome is
        // reported as unknown and not as cancelled. This check has to come before the plain
        // cancel, which would otherwise hide it.
        if (cancels != cancelsBefore && keysSent) {
            throw QuillaneError::unconfirmed(notKnown);
        }
        if (cancels != cancelsBefore) {
            throw OperationCancelled();
        }
        typed << text;
        // Called after the text is recorded and before the caller learns of it, which lets a test
        // look at the recorder at the very moment of typing.
        if (onTyped) {
            onTyped();
        }
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }
    void cancel() override { ++cancels; }
    // Insertions under way now, and the most there ever were at once.
    int running = 0;
    int mostAtOnce = 0;
    std::function<void()> onTyped;
    bool wait = false;
    bool waiting = false;
    // The paste keys had gone before the wait: it may still arrive.
    bool keysSent = false;
    int cancels = 0;
    QStringList typed;
    static inline const QString notKnown = QStringLiteral(
        "It is not known whether the words arrived in the target application. They are on the clipboard: paste them "
        "only if they are missing.");
};

// Once a dictation's words are transcribed, a press of the shortcut, wherever
// those words are on their way to being typed, ends them with nothing typed
// and starts the next dictation at once: it is never dropped. The words are
// told as not typed, and stay apart from the Last Transcript the next
// dictation takes, until their Copy puts them back on the clipboard.
TEST(AppControllerDictation, APressAfterTheTranscriptEndsItsWordsUntypedStartsTheNextAndKeepsBoth)
{
    ControllerHarness h;
    h.placeSpeechModel();
    // The spoken words come from a file, so the test can change what the next dictation says while
    // the controller runs.
    const QString sentence = QDir(h.xdg.root()).filePath(QStringLiteral("sentence.txt"));
    ScopedEnv text("FAKE_WHISPER_TEXT_FILE", QFile::encodeName(sentence));
    AppSettings stored = AppSettings::defaultValue();
    stored.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
    stored.transcriptionLanguage = QStringLiteral("en");
    SettingsStore(h.defaults).save(stored);
    HeldRefiner *refiner = nullptr;
    HeldGrammar *grammar = nullptr;
    WaitingInserter *inserter = nullptr;
    // The built-in services are replaced by ones that can be held. The grammar model's manager has
    // no address to download from, so nothing is fetched when grammar suggestions are switched on.
    AppController &controller = h.build([&](AppControllerServices &services) {
        services.permissionService = std::make_unique<GrantedPermissions>();
        services.grammarModelManager = std::make_unique<DefaultModelManager>([] { return ModelConfig{}; });
        auto heldRefiner = std::make_unique<HeldRefiner>();
        refiner = heldRefiner.get();
        services.transcriptRefiner = std::move(heldRefiner);
        auto heldGrammar = std::make_unique<HeldGrammar>();
        grammar = heldGrammar.get();
        services.grammarSuggestionService = std::move(heldGrammar);
        auto waitingInserter = std::make_unique<WaitingInserter>();
        inserter = waitingInserter.get();
        services.textInserter = std::move(waitingInserter);
    });
    AppState &state = controller.appState();
    RecordingFlowCoordinator &flow = controller.recordingFlowCoordinator();
    flow.bind();
    flow.registerHotkeys();
    const std::function<void()> press = toggleHandler(*h.hotkeys);
    ASSERT_TRUE(press);
    const auto recording = [&] { return controller.coordinator().mode() == DictationCoordinator::Mode::recording; };

    const QString nothingTyped =
        QStringLiteral("Nothing was typed into the target application. The transcript is on the clipboard.");
    // A place where words can be held up: hold() is called before the first press, reached() tells
    // that the words have come there, and release() undoes exactly what hold() set.
    struct Where {
        const char *name;
        bool grammarSuggestions;
        std::function<void()> hold;
        std::function<bool()> reached;
        std::function<void()> release;
        QString message;
    };
    const std::vector<Where> places{
        {"typed into an application that does not answer", false, [&] { inserter->wait = true; },
         [&] { return inserter->waiting; }, [&] { inserter->wait = false; }, nothingTyped},
        {"pasted into an application that does not answer", false,
         [&] {
             inserter->wait = true;
             inserter->keysSent = true;
         },
         [&] { return inserter->waiting; },
         [&] {
             inserter->wait = false;
             inserter->keysSent = false;
         },
         WaitingInserter::notKnown},
        {"refined", false, [&] { refiner->hold = true; }, [&] { return controller.coordinator().isRefining(); },
         [&] { refiner->hold = false; }, nothingTyped},
        {"checked by the grammar model", true, [&] { grammar->hold = true; }, [&] { return grammar->asked; },
         [&] { grammar->hold = false; }, nothingTyped},
    };
    for (const Where &place : places) {
        SCOPED_TRACE(place.name);
        // Grammar suggestions are on for the grammar place alone. In the other rounds the model is
        // not asked, so the words go straight on to the place being tested.
        controller.updateSettings([&](AppSettings &s) { s.grammarSuggestionsEnabled = place.grammarSuggestions; });
        // The place's name is part of the first sentence, so words left over from one round cannot
        // be taken for those of another.
        const QString first = QStringLiteral("the words ") + QString::fromLatin1(place.name);
        const QString second = QStringLiteral("the words said after the press");
        writeFile(sentence, first.toUtf8());
        // The second sentence is the same in each round. Without this, the wait for it would be
        // met at once by the text typed in the round before.
        inserter->typed.clear();
        grammar->asked = false;
        place.hold();
        press();
        ASSERT_TRUE(waitUntil(recording, 20000));
        press();
        ASSERT_TRUE(waitUntil(place.reached, 20000));

        // The first words have been transcribed by the time this place is reached, so the file can
        // be changed without affecting them. Only the dictation begun by the next press reads the
        // new text.
        writeFile(sentence, second.toUtf8());
        press();
        // The press is taken before anything is let go (only the refining,
        // a moment's work, is waited for).
        spin(50);
        place.release();
        ASSERT_TRUE(waitUntil(recording, 20000)) << "the press started no recording";
        // The message depends on what is known: nothing was typed in three of the places, but
        // where the paste keys had gone already, the user is told that the words may still arrive.
        EXPECT_EQ(state.lastError().value_or(QString()), place.message);
        EXPECT_FALSE(state.grammarSuggestion().isVisible);
        press();
        ASSERT_TRUE(waitUntil([&] { return inserter->typed.contains(second); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return state.state() == DictationState::idle(); }));
        // Time for a late insertion to show itself. The comparison below is with the whole list,
        // so the first words would be found even if they came after the second.
        spin(100);
        EXPECT_EQ(inserter->typed, QStringList{second}) << "the first words were typed after all";

        // Both sets of words are within reach.
        EXPECT_EQ(state.lastTranscript(), second);
        EXPECT_EQ(state.untypedTranscripts(), QStringList{first});
        // Copying also takes the entry off the list, which leaves it empty for the next round.
        ASSERT_TRUE(controller.copyUntypedTranscript(0));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), first);
        EXPECT_TRUE(state.untypedTranscripts().isEmpty());
    }
}

// Wherever a dictation's words wait on their grammar card (the model asked,
// the card up, the choice being typed, the words a press settled being
// typed), a press or the panel's Cancel never has them typed twice, typed
// while the next dictation records, or typed beside another dictation's
// words. A press on the card settles it as skipped: its words are typed as
// dictated, and the next dictation starts once they are in. A press or a
// Cancel anywhere else ends them untyped and keeps them; a press then starts
// the next dictation at once.
TEST(AppControllerDictation, APressOrCancelAtEveryWaitOfTheGrammarCardNeverTypesBesideTheNextDictation)
{
    ControllerHarness h;
    h.placeSpeechModel();
    const QString sentence = QDir(h.xdg.root()).filePath(QStringLiteral("sentence.txt"));
    ScopedEnv text("FAKE_WHISPER_TEXT_FILE", QFile::encodeName(sentence));
    AppSettings stored = AppSettings::defaultValue();
    stored.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
    stored.transcriptionLanguage = QStringLiteral("en");
    stored.grammarSuggestionsEnabled = true;
    SettingsStore(h.defaults).save(stored);
    HeldGrammar *grammar = nullptr;
    WaitingInserter *inserter = nullptr;
    AppController &controller = h.build([&](AppControllerServices &services) {
        services.permissionService = std::make_unique<GrantedPermissions>();
        services.grammarModelManager = std::make_unique<DefaultModelManager>([] { return ModelConfig{}; });
        auto heldGrammar = std::make_unique<HeldGrammar>();
        grammar = heldGrammar.get();
        services.grammarSuggestionService = std::move(heldGrammar);
        auto waitingInserter = std::make_unique<WaitingInserter>();
        inserter = waitingInserter.get();
        services.textInserter = std::move(waitingInserter);
    });
    AppState &state = controller.appState();
    RecordingFlowCoordinator &flow = controller.recordingFlowCoordinator();
    flow.bind();
    flow.registerHotkeys();
    const std::function<void()> press = toggleHandler(*h.hotkeys);
    ASSERT_TRUE(press);
    const auto recording = [&] { return controller.coordinator().mode() == DictationCoordinator::Mode::recording; };
    bool typedWhileRecording = false;
    // Checked at the moment of typing and kept once true. Looking at the recorder only after a
    // wait could miss words that landed while it was running.
    inserter->onTyped = [&] { typedWhileRecording = typedWhileRecording || recording(); };
    // The state shown never falls back to idle (or an error) while the next
    // dictation records.
    bool stateLeftTheRecording = false;
    // The signal is used because a short fall back to another state could come and go between two
    // polls of waitUntil.
    QObject::connect(&state, &AppState::stateChanged, [&] {
        if (recording() && state.state().kind() != DictationState::Case::recording) {
            stateLeftTheRecording = true;
        }
    });
    const QString rewrite = QStringLiteral("A different sentence altogether.");

    enum class Outcome { typed, untyped };
    struct Wait {
        const char *name;
        // Set before the first dictation is stopped.
        std::function<void()> prepare;
        // Brings its words to the wait once they are handed over.
        std::function<void()> bring;
        std::function<bool()> reached;
        // What a press there does with them; a Cancel always ends them untyped.
        Outcome onPress;
        // The words kept when they end untyped: the text chosen on the card.
        QString kept;
    };
    const auto card = [&] { return state.grammarSuggestion().isVisible; };
    // Brings up a card and then holds whatever is typed from it, for the two waits that lie behind
    // the card.
    const auto slowCard = [&] {
        grammar->rewrite = rewrite;
        inserter->wait = true;
    };
    // The four waits in the order the words pass through them. The kept text is empty where the
    // dictated words themselves are kept; only the applied rewrite replaces them.
    const std::vector<Wait> waits{
        {"the grammar model asked", [&] { grammar->hold = true; }, [] {}, [&] { return grammar->asked; },
         Outcome::untyped, QString()},
        {"the card up", [&] { grammar->rewrite = rewrite; }, [] {}, card, Outcome::typed, QString()},
        {"the rewrite applied on the card being typed", slowCard,
         [&] {
             ASSERT_TRUE(waitUntil(card, 20000));
             controller.applyGrammarSuggestion();
         },
         [&] { return inserter->waiting; }, Outcome::untyped, rewrite},
        {"the words a press settled being typed", slowCard,
         [&] {
             ASSERT_TRUE(waitUntil(card, 20000));
             // This press answers the card and also asks for the next recording. That recording is
             // owed even if the words are cancelled while they are being typed, which decides
             // startsNext further down.
             press();
         },
         [&] { return inserter->waiting; }, Outcome::untyped, QString()},
    };
    // Undoes everything a wait can have set, whichever it was. Dropping the rewrite matters as
    // well: with it, the second dictation would stop at a card of its own and its words would not
    // be typed.
    const auto release = [&] {
        grammar->hold = false;
        grammar->rewrite.reset();
        inserter->wait = false;
    };
    // Nothing records, nothing is processed, nothing is being typed and no card is up. Each could
    // still change the lists compared afterwards.
    const auto settled = [&] {
        return !recording() && state.state().kind() != DictationState::Case::processing && inserter->running == 0
            && !state.grammarSuggestion().isVisible;
    };
    for (const Wait &wait : waits) {
        // Four waits, each once with a press and once with Cancel, make eight rounds on the same
        // controller.
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(wait.name) + (cancel ? ", cancelled" : ", pressed"));
            const QString first = QStringLiteral("the words with ") + QString::fromLatin1(wait.name);
            const QString second = QStringLiteral("the words said after the press");
            writeFile(sentence, first.toUtf8());
            inserter->typed.clear();
            inserter->mostAtOnce = 0;
            grammar->asked = false;
            typedWhileRecording = false;
            stateLeftTheRecording = false;
            press();
            ASSERT_TRUE(waitUntil(recording, 20000));
            // Set only after the first press, so that it is the stop of this dictation that runs
            // into the hold.
            wait.prepare();
            press();
            ASSERT_TRUE(waitUntil([&] { return controller.isAwaitingPostTranscriptionResolution(); }, 20000));
            wait.bring();
            ASSERT_TRUE(waitUntil(wait.reached, 20000));

            writeFile(sentence, second.toUtf8());
            // A press that settled the card has its recording to come: the
            // Cancel ends only the words being typed.
            const bool startsNext = !cancel || std::string_view(wait.name) == "the words a press settled being typed";
            // True in one round of the eight: a press while the card is up. In the other seven the
            // first words end untyped.
            const bool firstTyped = !cancel && wait.onPress == Outcome::typed;
            // The application is slow to take the words the press types.
            inserter->wait = inserter->wait || firstTyped;
            if (cancel) {
                flow.cancelProcessing();
            } else {
                press();
            }
            spin(50);
            if (firstTyped) {
                EXPECT_TRUE(inserter->waiting);
                EXPECT_FALSE(recording()) << "the recording started before the card's words were typed";
            }
            release();
            if (startsNext) {
                ASSERT_TRUE(waitUntil(recording, 20000)) << "no recording started";
                EXPECT_EQ(inserter->running, 0) << "the recording started while words were being typed";
                press();
                ASSERT_TRUE(waitUntil([&] { return inserter->typed.contains(second); }, 20000));
            }
            ASSERT_TRUE(waitUntil(settled, 20000));
            spin(100);

            // With the card up and a press, both sentences are typed and none is kept. With the
            // model asked, a press gives the second alone and a Cancel gives nothing, the first
            // being kept each time. A Cancel after a press has settled the card still gives the
            // second.
            QStringList expected;
            if (firstTyped) {
                expected << first;
            }
            if (startsNext) {
                expected << second;
            }
            EXPECT_EQ(inserter->typed, expected);
            EXPECT_EQ(state.untypedTranscripts(),
                      firstTyped ? QStringList() : QStringList{wait.kept.isEmpty() ? first : wait.kept});
            EXPECT_LE(inserter->mostAtOnce, 1);
            EXPECT_FALSE(typedWhileRecording);
            EXPECT_FALSE(stateLeftTheRecording);
            // Emptied for the next round, which compares the whole list. The assertion ends the
            // test if a copy fails, so the loop cannot run for ever on an entry that stays.
            while (!state.untypedTranscripts().isEmpty()) {
                ASSERT_TRUE(controller.copyUntypedTranscript(0));
            }
        }
    }
}

// --- Language cycling -------------------------------------------------------------------

class LanguageCycling : public ::testing::Test {
protected:
    // The languages are stored before the controller is built, so they are the ones it starts with
    // and the test's own set-up adds no change to the audit log. GoogleTest makes a new fixture
    // for each test, and with it a new harness.
    AppController &build(const QString &active, const QStringList &configured)
    {
        AppSettings settings = AppSettings::defaultValue();
        settings.transcriptionLanguage = active;
        settings.configuredTranscriptionLanguages = configured;
        SettingsStore(h.defaults).save(settings);
        return h.build();
    }
    ControllerHarness h;
};

TEST_F(LanguageCycling, RunsThroughTheListAndAnnouncesEachLanguage)
{
    AppController &controller =
        build(QStringLiteral("fr"), {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("es")});
    // The list is en, fr, es and the cycle starts at fr. The next is es, then it wraps round to
    // en, and the third press is back at fr.
    for (const char *expected : {"es", "en", "fr"}) {
        controller.cycleTranscriptionLanguage();
        EXPECT_EQ(controller.appState().settings().transcriptionLanguage, QString::fromLatin1(expected));
        ASSERT_TRUE(controller.appState().transcriptionLanguageSwitchFeedback().has_value());
        EXPECT_EQ(controller.appState().transcriptionLanguageSwitchFeedback()->languageCode,
                  QString::fromLatin1(expected));
    }
    // The notice goes away by itself.
    EXPECT_TRUE(waitUntil([&] { return !controller.appState().transcriptionLanguageSwitchFeedback(); }, 3000));
}

TEST_F(LanguageCycling, AutoMovesToTheFirstLanguage)
{
    // "auto" is not in the list, so it has no place to move on from and the press starts at the
    // first entry.
    AppController &controller = build(QStringLiteral("auto"), {QStringLiteral("en"), QStringLiteral("fr")});
    controller.cycleTranscriptionLanguage();
    EXPECT_EQ(controller.appState().settings().transcriptionLanguage, QStringLiteral("en"));
}

TEST_F(LanguageCycling, ASingleLanguageChangesNothingAndKeepsAnError)
{
    AppController &controller = build(QStringLiteral("fr"), {QStringLiteral("fr")});
    // An error set by hand shows whether the press touches the state. With one language there is
    // nothing to change, so the error and the audit log stay as they are, but the notice still
    // appears and names the language.
    controller.appState().setState(DictationState::error(QStringLiteral("earlier")));
    const size_t audits = controller.appState().recentAuditEvents().size();
    controller.cycleTranscriptionLanguage();
    EXPECT_EQ(controller.appState().state(), DictationState::error(QStringLiteral("earlier")));
    EXPECT_EQ(controller.appState().recentAuditEvents().size(), audits);
    ASSERT_TRUE(controller.appState().transcriptionLanguageSwitchFeedback().has_value());
    EXPECT_EQ(controller.appState().transcriptionLanguageSwitchFeedback()->languageCode, QStringLiteral("fr"));
}

// A fresh install keeps "en" in its list and "auto" active: the notice must
// name the language the next dictation uses, so the press makes it active.
TEST_F(LanguageCycling, FromAutoASingleLanguageBecomesActiveAndIsAnnounced)
{
    AppController &controller = build(QStringLiteral("auto"), {QStringLiteral("en")});
    controller.cycleTranscriptionLanguage();
    EXPECT_EQ(controller.appState().settings().transcriptionLanguage, QStringLiteral("en"));
    // Also read back from the store, because the notice would be wrong after a restart if the
    // choice had been made only in memory.
    EXPECT_EQ(SettingsStore(h.defaults).load().transcriptionLanguage, QStringLiteral("en"));
    ASSERT_TRUE(controller.appState().transcriptionLanguageSwitchFeedback().has_value());
    EXPECT_EQ(controller.appState().transcriptionLanguageSwitchFeedback()->languageCode, QStringLiteral("en"));

    // From then on it is the single active language: a press changes nothing.
    const size_t audits = controller.appState().recentAuditEvents().size();
    controller.cycleTranscriptionLanguage();
    EXPECT_EQ(controller.appState().settings().transcriptionLanguage, QStringLiteral("en"));
    EXPECT_EQ(controller.appState().recentAuditEvents().size(), audits);
}

// While recording, the language stays and so does the recording state, so
// the next press of the main shortcut still stops the recording.
TEST_F(LanguageCycling, DuringARecordingOnlyTheMessageIsShown)
{
    AppController &controller = build(QStringLiteral("en"), {QStringLiteral("en"), QStringLiteral("fr")});
    // The state is set by hand and no recorder runs: it is the shown state that holds the language
    // back here.
    controller.appState().setState(DictationState::recording());
    controller.cycleTranscriptionLanguage();
    EXPECT_EQ(controller.appState().state(), DictationState::recording());
    EXPECT_EQ(controller.appState().lastError(),
              QStringLiteral("Stop recording before switching transcription languages."));
    EXPECT_EQ(controller.appState().settings().transcriptionLanguage, QStringLiteral("en"));
    EXPECT_FALSE(controller.appState().transcriptionLanguageSwitchFeedback().has_value());
}

TEST_F(LanguageCycling, ASecondNoticeGetsItsOwnFullTime)
{
    AppController &controller = build(QStringLiteral("en"), {QStringLiteral("en"), QStringLiteral("fr")});
    controller.cycleTranscriptionLanguage();
    // At the check below, the first notice would be 1400 ms old and the second is 700 ms old. A
    // timer from the first press that is still running would remove the second notice too early.
    // Two presses over en and fr lead back to en.
    spin(700);
    controller.cycleTranscriptionLanguage();
    spin(700);
    ASSERT_TRUE(controller.appState().transcriptionLanguageSwitchFeedback().has_value())
        << "the first dismissal must not remove the second notice";
    EXPECT_EQ(controller.appState().transcriptionLanguageSwitchFeedback()->languageCode, QStringLiteral("en"));
    EXPECT_TRUE(waitUntil([&] { return !controller.appState().transcriptionLanguageSwitchFeedback(); }, 2000));
}

// --- Warm-up ------------------------------------------------------------------------------

TEST(AppControllerWarmup, OnlyEngineSettingsCallForANewWarmup)
{
    const AppSettings base = AppSettings::defaultValue();
    // One entry for each setting that touches the engine or its model files. The first changes
    // only the case of the URL, so the comparison has to be of the exact text.
    const std::pair<const char *, AppController::SettingsChange> cases[] = {
        {"model URL", [](AppSettings &s) { s.modelDownloadURL = s.modelDownloadURL.toUpper(); }},
        {"model checksum", [](AppSettings &s) { s.modelSHA256 = QStringLiteral("ab"); }},
        {"auxiliary URL", [](AppSettings &s) { s.auxiliaryModelDownloadURL = QStringLiteral("https://x/y"); }},
        {"auxiliary checksum", [](AppSettings &s) { s.auxiliaryModelSHA256 = QStringLiteral("cd"); }},
        {"engine path", [](AppSettings &s) { s.whisperCLIPath = QStringLiteral("/opt/whisper-cli"); }},
    };
    for (const auto &[name, change] : cases) {
        // Starts from the unchanged defaults each time, so that a single field has to be enough to
        // ask for a warm-up.
        AppSettings next = base;
        change(next);
        EXPECT_TRUE(AppController::shouldRefreshSelectedSpeechEngineWarmup(base, next)) << name;
    }
    // Three unrelated changes at once: if any one of them asked for a warm-up, the result would be
    // true.
    AppSettings unrelated = base;
    unrelated.transcriptionLanguage = QStringLiteral("fr");
    unrelated.theme = AppTheme::dark;
    unrelated.grammarSuggestionsEnabled = true;
    EXPECT_FALSE(AppController::shouldRefreshSelectedSpeechEngineWarmup(base, unrelated));
}

TEST(AppControllerWarmup, TheRecordingIsAQuarterSecondOfSilence)
{
    // No harness is used here, so the test needs a private environment of its own for the folder
    // the file is written to.
    ScopedXdgEnvironment xdg;
    const QString path = AppController::writeWarmupAudioFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("quillane-warmup-")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".wav")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 44 bytes of header and 8000 bytes of samples. The samples are all zero, which is silence,
    // and the header is compared byte by byte.
    ASSERT_EQ(bytes.size(), 8044);
    const QByteArray header = QByteArray::fromHex("52494646641f000057415645666d74201000000001000100803e0000"
                                                  "007d00000200100064617461401f0000");
    EXPECT_EQ(bytes.left(44), header);
    EXPECT_EQ(bytes.mid(44), QByteArray(8000, '\0'));
}

TEST(AppControllerWarmup, RunsTheEngineOnceDeletesTheRecordingAndRefreshesTheSnapshot)
{
    ControllerHarness h;
    h.placeSpeechModel();
    const QString argsLog = QDir(h.xdg.root()).filePath(QStringLiteral("whisper-args.log"));
    ScopedEnv logArgs("FAKE_WHISPER_ARGS_LOG", QFile::encodeName(argsLog));
    AppController &controller = h.build();
    EXPECT_FALSE(controller.appState().isWhisperCLIReady());

    // Busy: nothing starts, although an engine that could run is configured
    // now (the path change itself asks for a warm-up too).
    controller.appState().setState(DictationState::processing(true));
    controller.updateSettings([](AppSettings &s) { s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli")); });
    controller.scheduleSelectedSpeechEngineWarmup();
    // Long enough for a warm-up that was wrongly started to show up in the count or in the log.
    spin(500);
    EXPECT_EQ(controller.completedWarmups(), 0);
    EXPECT_FALSE(QFile::exists(argsLog));
    controller.appState().setState(DictationState::idle());

    // The engine path change schedules the warm-up itself; the empty transcript
    // of the silent recording is not an error anyone sees.
    const QString linkedEngine = QDir(h.xdg.root()).filePath(QStringLiteral("whisper-cli"));
    // A link gives the same program a second path. Setting the path already stored would be no
    // change and would not ask for a warm-up.
    ASSERT_TRUE(QFile::link(fixturePath(QStringLiteral("whisper-cli")), linkedEngine));
    controller.updateSettings([&](AppSettings &s) { s.whisperCLIPath = linkedEngine; });
    ASSERT_TRUE(waitUntil([&] { return controller.completedWarmups() == 1; }, 20000));
    QFile log(argsLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString arguments = QString::fromUtf8(log.readAll());
    // The name of the recording in the arguments ties this run to the warm-up, and the empty
    // folder further down shows that the file was deleted afterwards.
    EXPECT_TRUE(arguments.contains(QStringLiteral("quillane-warmup-")));
    EXPECT_TRUE(controller.appState().isWhisperCLIReady());
    EXPECT_EQ(controller.appState().state(), DictationState::idle());
    EXPECT_FALSE(controller.appState().lastError().has_value());
    const QStringList leftovers = QDir(AppPaths::temporaryFolder()).entryList({QStringLiteral("quillane-warmup-*")});
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QLatin1Char(' ')).toStdString();

    // A change that is not about the engine warms nothing up.
    controller.updateSettings([](AppSettings &s) { s.theme = AppTheme::dark; });
    spin(300);
    EXPECT_EQ(controller.completedWarmups(), 1);
}

// The program ends while the engine still works on the warm-up recording
// (a quit or a signal at start-up): the recording goes with it, as a
// dictation's does. Seen: the warm-up's WAV stayed in the private folder.
TEST(AppControllerWarmup, TheWarmupRecordingGoesWhenTheProgramEndsMidway)
{
    ControllerHarness h;
    h.placeSpeechModel();
    const QString pidFile = QDir(h.xdg.root()).filePath(QStringLiteral("engine.pid"));
    // The fixture engine is told to hang, so the warm-up is still under way when the controller
    // goes. Its process number is written to a file for the check at the end.
    ScopedEnv hang("FAKE_WHISPER_MODE", "hang");
    ScopedEnv pid("FAKE_WHISPER_PID_FILE", QFile::encodeName(pidFile));
    AppController &controller = h.build();
    controller.updateSettings([](AppSettings &s) { s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli")); });
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(pidFile); }, 20000)) << "the warm-up never ran the engine";
    // Lists the folder anew at each call, once before the controller goes and again after.
    const auto warmups = [] {
        return QDir(AppPaths::temporaryFolder()).entryList({QStringLiteral("quillane-warmup-*")}, QDir::Files);
    };
    ASSERT_EQ(warmups().size(), 1);

    // Destroys the controller as a quit does, while the harness keeps the private folder for the
    // checks. The reference taken above must not be used from here on.
    h.controller.reset();
    EXPECT_TRUE(warmups().isEmpty()) << warmups().join(QLatin1Char(' ')).toStdString();
    // The engine is stopped, and the warm-up wakes to its end.
    const QString process = QStringLiteral("/proc/") + QString::fromUtf8(readFile(pidFile).trimmed());
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(process); }, 20000)) << "the engine still runs";
    spin(100);
}

// --- Engines placed by hand ----------------------------------------------------

// A fresh Debian account has no ~/.local/bin. Made later and given
// whisper-cli and llama.cpp's program, it is seen without a refresh: the
// folder was watched from its parent. Taking whisper-cli away is seen too.
TEST(AppControllerInstalledParts, AnEngineFolderMadeLaterIsSeenWithoutARefresh)
{
    ControllerHarness h;
    AppController &controller = h.build();
    const AppState &state = controller.appState();
    // An engine found elsewhere on the machine would make the parts ready from the start, and
    // neither their appearance nor their removal could be seen.
    if (state.isWhisperCLIReady() || state.grammarEngineMissingReason().isEmpty()) {
        GTEST_SKIP() << "whisper-cli or llama.cpp's program is installed on this machine";
    }
    // The harness's own home, as fresh as a new account's.
    const QString bin = QDir::homePath() + QStringLiteral("/.local/bin");
    // Even the parent of the engine folder must be missing, so that the case is really the one of
    // a folder that could not be watched directly.
    ASSERT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/.local")));
    ASSERT_TRUE(QDir().mkpath(bin));
    writeFile(bin + QStringLiteral("/whisper-cli"), readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
    // The fixture is called llama-cli but is placed under the name llama-completion, which is
    // enough for the grammar engine to count as present.
    writeFile(bin + QStringLiteral("/llama-completion"), readFile(fixturePath(QStringLiteral("llama-cli"))), true);
    EXPECT_TRUE(
        waitUntil([&] { return state.isWhisperCLIReady() && state.grammarEngineMissingReason().isEmpty(); }, 10000));
    // The resolved path names the new file, which shows that readiness came from this folder.
    EXPECT_EQ(state.resolvedWhisperCLIPath(), bin + QStringLiteral("/whisper-cli"));

    ASSERT_TRUE(QFile::remove(bin + QStringLiteral("/whisper-cli")));
    EXPECT_TRUE(waitUntil([&] { return !state.isWhisperCLIReady(); }, 10000));
}

TEST(AppControllerWarmup, GemmaInstallCheckWithoutTheModelFile)
{
    ControllerHarness h;
    AppController &controller = h.build();
    controller.installGemmaRuntimeFromSettings();
    const QString message =
        QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it.");
    EXPECT_EQ(controller.appState().lastError(), message);
    // With nothing recording, the refusal does set the error state. The same message during a
    // recording, in the test of refusals above, leaves the state alone.
    EXPECT_EQ(controller.appState().state(), DictationState::error(message));
}

// --- Diagnostics ----------------------------------------------------------------------------

TEST(AppControllerDiagnostics, ReportsDefaultsWithTheChecksumWarning)
{
    ControllerHarness h;
    AppController &controller = h.build();
    const QString report = controller.diagnosticsJSON();
    EXPECT_FALSE(report.endsWith(QLatin1Char('\n')));
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(report.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);

    // Keys appear sorted in the text at the top level.
    QStringList topLevel;
    // The order is read from the text, because QJsonObject sorts its keys itself and would hide a
    // wrong one. A line with exactly four spaces before the quote belongs to the top level, and
    // section() takes what stands between the first two quotes.
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("    \"")) && !line.startsWith(QStringLiteral("     "))) {
            topLevel.append(line.section(QLatin1Char('"'), 1, 1));
        }
    }
    QStringList sorted = topLevel;
    sorted.sort();
    EXPECT_EQ(topLevel, sorted);
    EXPECT_EQ(topLevel.size(), 12);

    EXPECT_EQ(object.value(QStringLiteral("state")).toString(), QStringLiteral("Ready"));
    // The whole array is compared, so a second warning would fail the test as much as a missing
    // one.
    EXPECT_EQ(object.value(QStringLiteral("warnings")).toArray(),
              QJsonArray{QStringLiteral("Model SHA256 is empty; model downloads are unverified.")});
    EXPECT_EQ(
        object.value(QStringLiteral("settings")).toObject().value(QStringLiteral("hotbarAssignedSlots")).toArray(),
        QJsonArray());
    EXPECT_EQ(object.value(QStringLiteral("settings")).toObject().value(QStringLiteral("shortcut")).toString(),
              QStringLiteral("Ctrl+Shift+Space"));
    const QJsonObject compliance = object.value(QStringLiteral("compliance")).toObject();
    // The time ends in Z, so it is given in UTC and reads the same wherever the report was made.
    EXPECT_TRUE(compliance.value(QStringLiteral("generatedAt")).toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(compliance.value(QStringLiteral("checks")).toArray().at(0).toObject().value(QStringLiteral("status")),
              QStringLiteral("warning"));
    EXPECT_EQ(AppController::diagnosticsFallbackJSON.size(), 42);
}

TEST(AppControllerDiagnostics, BlankChecksumWarnsInComplianceOnlyAndSlotsAreListed)
{
    ControllerHarness h;
    AppSettings settings = AppSettings::defaultValue();
    // Three spaces are not empty, so the general warning about an empty checksum stays away. The
    // compliance check treats a blank value as no checksum and still warns.
    settings.modelSHA256 = QStringLiteral("   ");
    settings.hotbarAssignments = AppSettings::defaultHotbarAssignments();
    // The assignments are counted from 0 and the slots from 1, so index 3 is reported as slot 4.
    settings.hotbarAssignments[3].bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    SettingsStore(h.defaults).save(settings);
    AppController &controller = h.build();

    const QJsonObject object = QJsonDocument::fromJson(controller.diagnosticsJSON().toUtf8()).object();
    // Without warnings the key is left out altogether; it does not appear with an empty list.
    EXPECT_FALSE(object.contains(QStringLiteral("warnings")));
    const QJsonObject compliance = object.value(QStringLiteral("compliance")).toObject();
    EXPECT_EQ(compliance.value(QStringLiteral("checks")).toArray().at(0).toObject().value(QStringLiteral("status")),
              QStringLiteral("warning"));
    const QJsonArray assigned =
        object.value(QStringLiteral("settings")).toObject().value(QStringLiteral("hotbarAssignedSlots")).toArray();
    ASSERT_EQ(assigned.size(), 1);
    EXPECT_EQ(assigned.at(0).toObject().value(QStringLiteral("slot")).toInt(), 4);
    // Only the identifier was given, so the name comes out as an empty string and is not filled in
    // from the identifier.
    EXPECT_EQ(assigned.at(0).toObject().value(QStringLiteral("appName")).toString(), QString());
}

TEST(AppControllerDiagnostics, StaleRecordingsAreRegularWavFilesOlderThanTheCutoff)
{
    ControllerHarness h;
    AppController &controller = h.build();
    const QDir folder(h.xdg.root() + QStringLiteral("/stale"));
    QDir().mkpath(folder.filePath(QStringLiteral("sub")));
    // A folder with the name of a recording must not be counted: only regular files are.
    QDir().mkpath(folder.filePath(QStringLiteral("quillane-dir.wav")));
    // Makes a file and sets its age. The bytes are flushed first, because writing them afterwards
    // would set the modification time back to now.
    const auto place = [&](const QString &name, double hoursAgo) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush();
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(-hoursAgo * 3600)),
                         QFileDevice::FileModificationTime);
    };
    // Of the five files only this one counts: 25 hours is past the cutoff of 24, and the ending
    // may be in capitals. The others fail on one point each: 23 hours is too young, one lies in a
    // subfolder, one has another prefix and one another ending.
    place(QStringLiteral("quillane-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".WAV"),
          25);
    place(QStringLiteral("quillane-recent.wav"), 23);
    place(QStringLiteral("sub/quillane-nested.wav"), 30);
    place(QStringLiteral("other-old.wav"), 30);
    place(QStringLiteral("quillane-transcript.txt"), 30);
    EXPECT_EQ(controller.staleTemporaryAudioFileCount(24, folder.path()), 1);
    // A folder that does not exist counts as holding no stale files and is not an error.
    EXPECT_EQ(controller.staleTemporaryAudioFileCount(24, folder.filePath(QStringLiteral("missing"))), 0);
}

} // namespace

// Quillane quits while a dictation's words are refined by the refiner built
// in, its work still waiting for a worker: the refiner took the settings as
// the refining began, so the work that runs once the controller and its
// state are gone reads nothing of them.
TEST(AppControllerDictation, AQuitWhileTheWordsAreRefinedLeavesTheRefiningNothingGoneToRead)
{
    ControllerHarness h;
    h.placeSpeechModel();
    const QString sentence = QDir(h.xdg.root()).filePath(QStringLiteral("sentence.txt"));
    writeFile(sentence, "the words refined as Quillane quits");
    ScopedEnv text("FAKE_WHISPER_TEXT_FILE", QFile::encodeName(sentence));
    AppSettings stored = AppSettings::defaultValue();
    stored.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
    stored.transcriptionLanguage = QStringLiteral("en");
    SettingsStore(h.defaults).save(stored);
    AppController &controller = h.build([&](AppControllerServices &services) {
        services.permissionService = std::make_unique<GrantedPermissions>();
        services.grammarModelManager = std::make_unique<DefaultModelManager>([] { return ModelConfig{}; });
    });
    RecordingFlowCoordinator &flow = controller.recordingFlowCoordinator();
    flow.bind();
    flow.registerHotkeys();
    const std::function<void()> press = toggleHandler(*h.hotkeys);
    ASSERT_TRUE(press);
    press();
    ASSERT_TRUE(
        waitUntil([&] { return controller.coordinator().mode() == DictationCoordinator::Mode::recording; }, 20000));
    spin(200);
    // Every worker busy: the refining waits for one.
    QThreadPool *pool = QThreadPool::globalInstance();
    // Declared outside the tasks and captured by reference, so it must outlive them. waitForDone()
    // further down makes sure of that before the test ends.
    QSemaphore go;
    const int workers = pool->maxThreadCount();
    for (int i = 0; i < workers; ++i) {
        // One blocked task for each thread the pool may use. Work queued later, such as the
        // refining, stays in the queue until the semaphore is released.
        pool->start([&go] { go.acquire(); });
    }
    press();
    // The result is kept and asserted only at the end. An assertion here would return with the
    // workers still waiting on a semaphore that is about to be destroyed.
    const bool refining = waitUntil([&] { return controller.coordinator().isRefining(); }, 20000);
    // The controller goes while the refining is still queued. Only then are the workers let go, so
    // the refining runs with the controller and its state already destroyed.
    h.controller.reset();
    go.release(workers);
    pool->waitForDone();
    // Gives anything the finished work has posted to this thread a chance to run within the test,
    // where a use of the destroyed objects would show.
    spin(200);
    ASSERT_TRUE(refining) << "the words never reached the refiner";
}
