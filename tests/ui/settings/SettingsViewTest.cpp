// The settings window offscreen over a controller on private stores: clicks
// reach the controller, state reaches the widgets, and every tab and state
// is pictured, light and dark.

#include "app/AppControllerHarness.h"
#include "support/LocalHttpServer.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/MetricRow.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/kit/ShortcutRecorderSheet.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/SurfaceCard.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/scenes/WindowRegistry.h"
#include "ui/settings/SettingsEntryList.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsControls.h"
#include "ui/WheelSupport.h"

#include "ui/AccessibleTree.h"
#include "ui/FocusWalk.h"
#include "ui/PictureContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;

namespace {

void savePicture(QWidget &widget, const QString &state)
{
    const QString root = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR");
    if (root.isEmpty()) {
        return;
    }
    const QString folder = QDir(root).filePath(QStringLiteral("settings"));
    QDir().mkpath(folder);
    const QString scheme =
        QuillaneTheme::instance().scheme() == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    widget.grab().save(QDir(folder).filePath(state + QLatin1Char('-') + scheme + QStringLiteral(".png")));
}

template <typename T = QWidget>
T *child(QWidget &root, const QString &name)
{
    T *found = root.findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// A text that changes a card's height reaches the scroll area one nested
// layout per round of posted events; one round is not enough.
void settleLayouts()
{
    for (int round = 0; round < 12; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the program does before its first window.
        ui::installAccessibleButtons();
        controller = &harness.build();
        actions.printToConsole = [this](const QString &text) { printed << text; };
        actions.openWindow = [this](const QString &identifier) { opened << identifier; };
        view = std::make_unique<SettingsView>(*controller, actions);
        view->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        view.reset();
        QuillaneTheme::instance().setTheme(AppTheme::light);
        QApplication::processEvents();
    }

    // Each picture in both schemes, of the whole window or one widget of it
    // (a tab taller than the window). `inSight` is scrolled into view first:
    // the card a picture is named for.
    void pictureBoth(const QString &state, QWidget *part = nullptr, QWidget *inSight = nullptr)
    {
        for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
            QuillaneTheme::instance().setTheme(theme);
            settleLayouts();
            if (inSight) {
                child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(inSight, 0, 24);
                settleLayouts();
            }
            expectNothingSqueezed(state);
            savePicture(part ? *part : *view, state);
        }
        QuillaneTheme::instance().setTheme(AppTheme::light);
    }

    // Every card shown gets at least the height its width needs.
    void expectNothingSqueezed(const QString &state)
    {
        for (SurfaceCard *card : view->findChildren<SurfaceCard *>()) {
            if (!card->isVisible()) {
                continue;
            }
            const int needed =
                card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->minimumSizeHint().height();
            EXPECT_GE(card->height(), needed) << state.toStdString() << ": a card is squeezed";
        }
    }

    AppState &state() { return controller->appState(); }
    const AppSettings &settings() { return controller->appState().settings(); }

    test::ControllerHarness harness;
    AppController *controller = nullptr;
    SettingsViewActions actions;
    QStringList printed;
    QStringList opened;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, EveryTabIsDrawnAndTheHeaderNamesItInCapitals)
{
    EXPECT_EQ(view->windowTitle(), "Settings");
    EXPECT_EQ(view->size(), QSize(780, 580));
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        QAbstractButton *row =
            child<QAbstractButton>(*view, "settingsTab_" + QString(title(tab)).remove(' ').remove('&'));
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(view->selectedTab(), tab);
        EXPECT_EQ(child<ThemedLabel>(*view, "settingsHeaderTab")->text(), title(tab).toUpper());
        pictureBoth(QStringLiteral("tab-") + QString(title(tab)).remove(QLatin1Char(' ')).remove(QLatin1Char('&')));
    }
}

TEST_F(SettingsViewTest, PillAndErrorCardFollowTheState)
{
    auto *pill = child<StatusPill>(*view, "settingsStatusPill");
    // Idle without whisper-cli or a model is not "Ready".
    state().setIsWhisperCLIReady(false);
    state().setIsModelReady(true);
    EXPECT_EQ(pill->text(), "Engine Not Found");
    EXPECT_EQ(pill->tone(), StatusPillTone::warning);
    state().setIsWhisperCLIReady(true);
    EXPECT_EQ(pill->text(), "Ready");
    state().setState(DictationState::recording());
    EXPECT_EQ(pill->text(), "Recording...");
    EXPECT_EQ(pill->tone(), StatusPillTone::recording);

    QWidget *errorCard = child(*view, "settingsErrorCard");
    state().setLastError(QString());
    EXPECT_FALSE(errorCard->isVisible());
    view->selectTab(QuillaneSettingsTab::refine);
    state().setState(DictationState::error("x"));
    state().setLastError(QStringLiteral("<b>Engine</b> failed"));
    EXPECT_TRUE(errorCard->isVisible());
    auto *text = child<ThemedLabel>(*view, "settingsErrorText");
    EXPECT_EQ(text->text(), "<b>Engine</b> failed");
    EXPECT_EQ(text->textFormat(), Qt::PlainText) << "stored text is never read as markup";
    EXPECT_EQ(pill->text(), "Error occurred");
    pictureBoth("error-card", nullptr, errorCard);
}

TEST_F(SettingsViewTest, RecordingAShortcutSuspendsTheGrabsAndSavesThroughTheCoordinator)
{
    RecordingFlowCoordinator &flow = controller->recordingFlowCoordinator();
    flow.registerHotkeys();
    ASSERT_FALSE(harness.hotkeys->current.empty());
    QTest::mouseClick(child<QPushButton>(*view, "recordShortcut"), Qt::LeftButton);
    ShortcutRecorderSheet *sheet = view->recorderSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(flow.hotkeySuspensionCount(), 1);
    EXPECT_TRUE(harness.hotkeys->current.empty()) << "the shortcuts are off while the sheet shows";
    EXPECT_EQ(sheet->message(), "Press a key combination now.");
    pictureBoth(QStringLiteral("recorder-waiting"), sheet);

    QTest::keyPress(sheet, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(sheet->message(), "Press a non-modifier key while holding your modifiers.");
    QTest::keyRelease(sheet, Qt::Key_Shift);
    EXPECT_EQ(sheet->message(), "Press a non-modifier key while holding your modifiers.");
    EXPECT_FALSE(sheet->capturedShortcut());

    QTest::keyClick(sheet, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(sheet->capturedShortcut());
    QTest::keyClick(sheet, Qt::Key_A);
    EXPECT_EQ(sheet->message(), "Add at least one modifier key.");
    EXPECT_FALSE(sheet->capturedShortcut()) << "a key without modifiers drops the earlier capture";
    EXPECT_FALSE(child<QPushButton>(*sheet, "shortcutSave")->isEnabled());

    // The click lets go of Ctrl and Alt after Space: the hint for an
    // incomplete combination does not come back.
    QTest::keyClick(sheet, Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(sheet->capturedShortcut());
    EXPECT_EQ(*sheet->capturedShortcut(), (HotkeyShortcut{49, 0x900}));
    EXPECT_EQ(sheet->message(), "Shortcut captured. Press Save to apply.");
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, QString(), true);
    sheet->handle(&repeat);
    EXPECT_EQ(*sheet->capturedShortcut(), (HotkeyShortcut{49, 0x900})) << "auto-repeat captures nothing";
    pictureBoth(QStringLiteral("recorder-captured"), sheet);

    QTest::mouseClick(child<QPushButton>(*sheet, "shortcutSave"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(view->recorderSheet(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settings().shortcut, (HotkeyShortcut{49, 0x900}));
    EXPECT_EQ(flow.hotkeySuspensionCount(), 0);
    ASSERT_FALSE(harness.hotkeys->current.empty()) << "registered again once the sheet is gone";
    EXPECT_TRUE(
        std::any_of(harness.hotkeys->current.begin(), harness.hotkeys->current.end(), [](const HotkeyBinding &binding) {
            return binding.shortcut == HotkeyShortcut{49, 0x900};
        }));
    EXPECT_TRUE(child<QPushButton>(*view, "resetShortcut")->isEnabled());
    EXPECT_EQ(child<MetricRow>(*view, "currentShortcut")->valueLabel()->text(),
              (HotkeyShortcut{49, 0x900}).displayText());

    QTest::mouseClick(child<QPushButton>(*view, "resetShortcut"), Qt::LeftButton);
    EXPECT_EQ(settings().shortcut, HotkeyShortcut::commandShiftSpace);
    EXPECT_FALSE(child<QPushButton>(*view, "resetShortcut")->isEnabled());
}

TEST_F(SettingsViewTest, EscapeCancelsAndAHotbarConflictIsRefusedWithItsSlot)
{
    RecordingFlowCoordinator &flow = controller->recordingFlowCoordinator();
    view->presentShortcutRecorder();
    QTest::keyClick(view->recorderSheet(), Qt::Key_Escape, Qt::ControlModifier);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->recorderSheet(), nullptr);
    EXPECT_EQ(flow.hotkeySuspensionCount(), 0);
    EXPECT_EQ(settings().shortcut, HotkeyShortcut::commandShiftSpace);

    const std::optional<HotkeyShortcut> slot3 = controller->hotbarManager().hotbarShortcut(3);
    ASSERT_TRUE(slot3);
    view->presentShortcutRecorder();
    QTest::keyClick(view->recorderSheet(), Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(view->recorderSheet()->capturedShortcut(), slot3);
    QTest::mouseClick(child<QPushButton>(*view->recorderSheet(), "shortcutSave"), Qt::LeftButton);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->recorderSheet(), nullptr) << "the sheet closes whether or not the shortcut was taken";
    EXPECT_EQ(settings().shortcut, HotkeyShortcut::commandShiftSpace);
    EXPECT_EQ(child<ThemedLabel>(*view, "settingsErrorText")->text(), "That shortcut conflicts with hotbar slot 3.");
    EXPECT_EQ(flow.hotkeySuspensionCount(), 0);
    pictureBoth("shortcut-conflict", nullptr, child(*view, "settingsErrorCard"));
}

// The window the program opens, closed and opened again, starts as a new one
// would: General, "Advanced Settings" closed, the new-entry inputs empty, and
// no recorder sheet left holding the shortcuts.
TEST_F(SettingsViewTest, AReopenedWindowStartsAtGeneralWithItsInputsEmpty)
{
    WindowRegistry windows;
    windows.registerScene(QStringLiteral("settings"), SettingsView::windowTitleText,
                          [this] { return new SettingsView(*controller, actions); });
    QWidget *window = windows.openWindow(QStringLiteral("settings"));
    ASSERT_NE(window, nullptr);
    auto *settingsView = window->findChild<SettingsView *>();
    ASSERT_NE(settingsView, nullptr);
    settingsView->selectTab(QuillaneSettingsTab::speechAndModel);
    QTest::mouseClick(child<QAbstractButton>(*settingsView, "advancedDisclosure"), Qt::LeftButton);
    ASSERT_TRUE(child(*settingsView, "advancedSection")->isVisible());
    settingsView->selectTab(QuillaneSettingsTab::personalize);
    settingsView->newDictionarySpokenField()->setText(QStringLiteral("half typ"));
    settingsView->newSnippetContentField()->setPlainText(QStringLiteral("Best,"));
    settingsView->newStyleNameField()->setText(QStringLiteral("Ch"));
    settingsView->setNewStyleCapitalization(StyleCapitalization::lowercase);
    settingsView->presentShortcutRecorder();
    ASSERT_EQ(controller->recordingFlowCoordinator().hotkeySuspensionCount(), 1);

    window->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settingsView->recorderSheet(), nullptr);
    EXPECT_EQ(controller->recordingFlowCoordinator().hotkeySuspensionCount(), 0);

    ASSERT_EQ(windows.openWindow(QStringLiteral("settings")), window);
    QApplication::processEvents();
    EXPECT_EQ(settingsView->selectedTab(), QuillaneSettingsTab::general);
    EXPECT_TRUE(child(*settingsView, "settingsPage_General")->isVisible());
    EXPECT_EQ(child<ThemedLabel>(*settingsView, "settingsHeaderTab")->text(), "GENERAL");
    EXPECT_TRUE(settingsView->newDictionarySpokenField()->text().isEmpty());
    EXPECT_TRUE(settingsView->newSnippetContentField()->toPlainText().isEmpty());
    EXPECT_TRUE(settingsView->newStyleNameField()->text().isEmpty());
    EXPECT_EQ(settingsView->newStyleCapitalization(), StyleCapitalization::preserve);
    settingsView->selectTab(QuillaneSettingsTab::speechAndModel);
    EXPECT_FALSE(child(*settingsView, "advancedSection")->isVisible());
}

TEST_F(SettingsViewTest, TextFieldsCommitWhenEditingFinishesNotPerKeystroke)
{
    view->selectTab(QuillaneSettingsTab::speechAndModel);
    QTest::mouseClick(child<QAbstractButton>(*view, "advancedDisclosure"), Qt::LeftButton);
    auto *path = child<SettingsTextField>(*view, "whisperCLIPath");
    ASSERT_TRUE(path->isVisible());
    pictureBoth("speech-advanced-open");
    const QString before = settings().whisperCLIPath;
    path->setFocus();
    QTest::keyClicks(path, "/opt/whisper/bin/whisper-cli ");
    EXPECT_EQ(settings().whisperCLIPath, before) << "nothing is stored while typing";
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_EQ(settings().whisperCLIPath, before + "/opt/whisper/bin/whisper-cli ") << "stored untrimmed on Return";
}

// An address or a path is shown from its start (the host, the first
// folder), also after it was edited at its end; and without its engine the
// Speech & Model tab says where whisper-cli is looked for.
TEST_F(SettingsViewTest, AddressesShowFromTheirStartAndAMissingEngineSaysWhereItGoes)
{
    const QString address = QStringLiteral("https://models.example.org/grammar/qwen2.5-1.5b-instruct/resolve/main/"
                                           "qwen2.5-1.5b-instruct-q4_k_m.gguf");
    view->selectTab(QuillaneSettingsTab::refine);
    controller->updateSettings([&](AppSettings &s) { s.grammarModelDownloadURL = address; });
    settleLayouts();
    auto *field = child<SettingsTextField>(*view, "grammarModelURL");
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), address);
    EXPECT_EQ(field->cursorPosition(), 0);
    pictureBoth("refine-grammar-address", nullptr, field);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, "?x=1");
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(settings().grammarModelDownloadURL, address + "?x=1");
    EXPECT_EQ(field->cursorPosition(), 0);

    view->selectTab(QuillaneSettingsTab::speechAndModel);
    controller->updateSettings([](AppSettings &s) { s.whisperCLIPath = QStringLiteral("/nonexistent/whisper-cli"); });
    controller->refreshEnvironmentSnapshot();
    settleLayouts();
    auto *missing = child<ThemedLabel>(*view, "engineMissingText");
    ASSERT_TRUE(missing->isVisible());
    EXPECT_TRUE(missing->text().contains("~/.local/bin")) << missing->text().toStdString();
    EXPECT_FALSE(missing->text().contains("reinstall"));
    pictureBoth("speech-engine-missing", nullptr, missing);
    // The engine is the user's own build: the card says where it is looked
    // for, and neither pins a commit of it nor claims to look after it.
    QTest::mouseClick(child<QAbstractButton>(*view, "advancedDisclosure"), Qt::LeftButton);
    settleLayouts();
    auto *search = child<ThemedLabel>(*view, "whisperSearchText");
    ASSERT_TRUE(search->isVisible());
    EXPECT_TRUE(search->text().contains("/usr/local/bin")) << search->text().toStdString();
    // The folders are those the controller searched and published, not the tab's own guess.
    state().setWhisperCLISearchFolders({QDir::homePath() + "/engines", "/opt/whisper/bin"});
    settleLayouts();
    EXPECT_TRUE(search->text().contains("then in ~/engines, /opt/whisper/bin and the folders on your PATH"))
        << search->text().toStdString();
    controller->refreshEnvironmentSnapshot();
    settleLayouts();
    for (ThemedLabel *label : view->findChildren<ThemedLabel *>()) {
        for (const char *untrue : {"commit", "automatically"}) {
            EXPECT_FALSE(label->isVisible() && label->text().contains(QLatin1String(untrue), Qt::CaseInsensitive))
                << label->text().toStdString();
        }
    }
    pictureBoth("speech-engine-search", nullptr, search);
}

// A grammar model placed by hand shows without "Refresh setup state", and the
// error of the download that failed before goes with it, in the window and
// in the status pill the tray shows too.
TEST_F(SettingsViewTest, AGrammarModelPlacedByHandShowsAndTakesTheFailedDownloadsErrorAlong)
{
    view->selectTab(QuillaneSettingsTab::refine);
    // Refused before any network: the address is not https.
    controller->updateSettings([](AppSettings &s) {
        s.grammarSuggestionsEnabled = true;
        s.grammarModelDownloadURL = QStringLiteral("http://models.example.org/grammar.gguf");
    });
    controller->onboardingCoordinator().prepareGrammarModel(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return state().lastError().has_value(); }, 10000));
    settleLayouts();
    auto *pill = child<StatusPill>(*view, "settingsStatusPill");
    auto *grammarPill = child<StatusPill>(*view, "grammarPill");
    EXPECT_EQ(pill->text(), "Error occurred");
    EXPECT_EQ(grammarPill->text(), "Not Installed");
    EXPECT_TRUE(child(*view, "settingsErrorCard")->isVisible());
    pictureBoth("refine-grammar-download-failed", nullptr, child(*view, "settingsErrorCard"));

    test::writeFile(harness.modelsFolder() + QStringLiteral("/grammar.gguf"), "model");
    EXPECT_TRUE(QTest::qWaitFor([this] { return state().isGrammarModelReady(); }, 10000))
        << "the model placed by hand is not seen";
    settleLayouts();
    EXPECT_NE(grammarPill->text(), "Not Installed");
    EXPECT_NE(pill->text(), "Error occurred");
    EXPECT_FALSE(state().lastError().has_value());
    EXPECT_FALSE(child(*view, "settingsErrorCard")->isVisible());
    pictureBoth("refine-grammar-placed-by-hand", nullptr, grammarPill);

    // A re-download that fails keeps the model it had: its error stays
    // through a refresh (a download writes into the watched folder, which
    // refreshes at once).
    controller->onboardingCoordinator().prepareGrammarModel(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return state().lastError().has_value(); }, 10000));
    const std::optional<QString> redownloadFailure = state().lastError();
    controller->refreshEnvironmentSnapshot();
    settleLayouts();
    EXPECT_EQ(state().lastError(), redownloadFailure);
    EXPECT_EQ(pill->text(), "Error occurred");

    // An error that came after a failed download is not the download's: the
    // model appearing leaves it.
    QFile::remove(harness.modelsFolder() + QStringLiteral("/grammar.gguf"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().isGrammarModelReady(); }, 10000));
    controller->onboardingCoordinator().prepareGrammarModel(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().isPreparingGrammarModel(); }, 10000));
    state().setLastError(QStringLiteral("Another failure."));
    state().setState(DictationState::error(QStringLiteral("Another failure.")));
    test::writeFile(harness.modelsFolder() + QStringLiteral("/grammar.gguf"), "model");
    ASSERT_TRUE(QTest::qWaitFor([this] { return state().isGrammarModelReady(); }, 10000));
    controller->refreshEnvironmentSnapshot();
    EXPECT_EQ(state().lastError(), QStringLiteral("Another failure."));
}

TEST_F(SettingsViewTest, FillerSliderCommitsOnRelease)
{
    view->selectTab(QuillaneSettingsTab::refine);
    auto *slider = child<QSlider>(*view, "fillerSlider");
    auto *percent = child<ThemedLabel>(*view, "fillerPercent");
    EXPECT_EQ(percent->text(), "60%");
    slider->setSliderDown(true);
    slider->setValue(18);
    EXPECT_EQ(percent->text(), "90%");
    EXPECT_DOUBLE_EQ(settings().fillerRemovalAggressiveness, 0.6) << "dragging stores nothing yet";
    slider->setSliderDown(false);
    EXPECT_EQ(settings().fillerRemovalAggressiveness, 0.9);

    // A click on the handle that does not move it leaves the stored value
    // exactly as it was, also one between two steps.
    const auto handle = [slider] {
        return QPoint(8
                          + QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->value(),
                                                            slider->width() - 16),
                      slider->height() / 2);
    };
    for (const double stored : {0.6, 0.63}) {
        controller->updateSettings([stored](AppSettings &s) { s.fillerRemovalAggressiveness = stored; });
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, handle());
        EXPECT_EQ(settings().fillerRemovalAggressiveness, stored);
    }

    child<QAbstractButton>(*view, "command_developerSyntax")->click();
    EXPECT_EQ(settings().enabledRefinementCommands.back(), RefinementCommand::developerSyntax);
}

TEST_F(SettingsViewTest, PersonalizeAddsAndRemovesEntriesThroughTheSettingsPath)
{
    view->selectTab(QuillaneSettingsTab::personalize);
    const std::size_t before = settings().personalDictionary.size();
    view->newDictionarySpokenField()->setText("   ");
    view->newDictionaryWrittenField()->setText("Quillane");
    QTest::mouseClick(child<QPushButton>(*view, "addDictionaryTerm"), Qt::LeftButton);
    EXPECT_EQ(settings().personalDictionary.size(), before);
    EXPECT_EQ(view->newDictionaryWrittenField()->text(), "Quillane") << "the inputs stay as typed";

    view->newDictionarySpokenField()->setText(" quill lane ");
    view->newDictionaryBundleIDField()->setText("  ");
    QTest::mouseClick(child<QPushButton>(*view, "addDictionaryTerm"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(*view, "addDictionaryTerm"), Qt::LeftButton);
    ASSERT_EQ(settings().personalDictionary.size(), before + 1) << "the inputs were cleared after the first";
    EXPECT_EQ(settings().personalDictionary.back().spokenForm, "quill lane");
    EXPECT_TRUE(view->newDictionarySpokenField()->text().isEmpty());

    view->newSnippetTitleField()->setText("<i>Sig</i>");
    view->newSnippetCueField()->setText("insert sig");
    view->newSnippetContentField()->setPlainText("\n\nBest,\nAnna\n\n");
    QTest::mouseClick(child<QPushButton>(*view, "addSnippet"), Qt::LeftButton);
    ASSERT_FALSE(settings().snippetTemplates.empty());
    EXPECT_EQ(settings().snippetTemplates.back().content, "Best,\nAnna");
    QTest::mouseClick(child<QPushButton>(*view, "installCodingPresets"), Qt::LeftButton);

    view->newStyleNameField()->setText("Chat");
    view->setNewStyleCapitalization(StyleCapitalization::lowercase);
    QTest::mouseClick(child<QPushButton>(*view, "addStyleProfile"), Qt::LeftButton);
    ASSERT_EQ(settings().styleProfiles.size(), 1u);
    EXPECT_EQ(settings().styleProfiles[0].capitalization, StyleCapitalization::lowercase);
    EXPECT_EQ(view->newStyleCapitalization(), StyleCapitalization::preserve);
    pictureBoth("personalize-filled");
    pictureBoth("personalize-filled-whole-tab", child(*view, "settingsPage_Personalize"));

    auto *terms = child<SettingsEntryList>(*view, "dictionaryTerms");
    ASSERT_EQ(terms->model()->rowCount(), static_cast<int>(visiblePersonalDictionaryTerms(settings()).size()));
    const int last = terms->model()->rowCount() - 1;
    QTest::mouseClick(terms->viewport(), Qt::LeftButton, {}, terms->removeButtonRect(last).center());
    EXPECT_EQ(settings().personalDictionary.size(), before);
    QApplication::processEvents();
    EXPECT_EQ(terms->model()->rowCount(), static_cast<int>(before));
}

// The snippet content is as tall as its lines, wrapped ones too: two when
// empty, one more per line up to four, then it scrolls.
TEST_F(SettingsViewTest, SnippetContentGrowsFromTwoToFourLines)
{
    view->selectTab(QuillaneSettingsTab::personalize);
    SettingsTextArea *field = view->newSnippetContentField();
    QWidget *card = field->parentWidget();
    while (card && !qobject_cast<SurfaceCard *>(card)) {
        card = card->parentWidget();
    }
    ASSERT_NE(card, nullptr);
    const auto heightWith = [&](const QString &text) {
        field->setPlainText(text);
        settleLayouts();
        return field->height();
    };
    const auto allShown = [&] { return field->verticalScrollBar()->maximum() == 0; };

    const int empty = heightWith(QString());
    EXPECT_TRUE(allShown());
    pictureBoth("personalize-snippet-content-empty", card, field);
    EXPECT_EQ(heightWith(QStringLiteral("Best,")), empty);
    EXPECT_EQ(heightWith(QStringLiteral("Best,\nAnna")), empty);
    EXPECT_TRUE(allShown());
    const int three = heightWith(QStringLiteral("Best,\nAnna\nQuillane"));
    EXPECT_TRUE(allShown());
    const int four = heightWith(QStringLiteral("Best,\nAnna\nQuillane\nBerlin"));
    EXPECT_TRUE(allShown()) << "four lines show whole";
    pictureBoth("personalize-snippet-content-four-lines", card, field);
    EXPECT_TRUE(allShown()) << "four lines show whole after a change of scheme too";
    const int line = four - three;
    EXPECT_GE(line, 14) << "a line of the 14 px font";
    EXPECT_EQ(three - empty, line) << "empty shows " << 4 - (four - empty) / line << " lines";

    EXPECT_EQ(heightWith(QStringLiteral("1\n2\n3\n4\n5\n6")), four);
    EXPECT_FALSE(allShown()) << "past four lines it scrolls";

    // One paragraph wider than two lines wraps into three.
    const QFontMetrics metrics(field->document()->defaultFont());
    QString paragraph;
    while (metrics.horizontalAdvance(paragraph) < 2.3 * field->viewport()->width()) {
        paragraph += QStringLiteral("snippet ");
    }
    EXPECT_EQ(heightWith(paragraph.trimmed()), three);
    EXPECT_TRUE(allShown());
    EXPECT_EQ(heightWith(QString()), empty);
}

// Long lists are rows of a model: an addition inserts one row instead of
// rebuilding the list, the view stops growing at its own height and scrolls,
// and Remove (mouse or Delete key) reaches the entry of the row it belongs to.
TEST_F(SettingsViewTest, LongPersonalizeListsAppendRowsAndScrollWithinTheirCard)
{
    controller->updateSettings([](AppSettings &settings) {
        for (int index = 0; index < 40; ++index) {
            PersonalDictionaryTerm term;
            term.spokenForm = QStringLiteral("term %1").arg(index);
            term.writtenForm = QStringLiteral("Term %1").arg(index);
            settings.personalDictionary.push_back(term);
        }
        PersonalDictionaryTerm team;
        team.spokenForm = QStringLiteral("team only");
        team.writtenForm = QStringLiteral("Team");
        team.scope = DictionaryScope::team;
        settings.personalDictionary.push_back(team);
        SnippetTemplate snippet;
        snippet.title = QStringLiteral("Long");
        snippet.cuePhrase = QStringLiteral("insert long");
        snippet.content = QStringLiteral("one two three four five six seven eight nine ten ").repeated(12);
        settings.snippetTemplates.push_back(snippet);
    });
    view->selectTab(QuillaneSettingsTab::personalize);
    auto *terms = child<SettingsEntryList>(*view, "dictionaryTerms");
    QAbstractItemModel *model = terms->model();
    ASSERT_EQ(model->rowCount(), 40) << "the team-scoped term is not listed";
    EXPECT_EQ(model->index(7, 0).data().toString(), QStringLiteral("\u201Cterm 7\u201D \u2192 Term 7"));
    EXPECT_EQ(model->index(7, 0).data(SettingsEntryListModel::DetailsRole).toStringList(),
              QStringList{"App: All apps"});
    EXPECT_EQ(terms->height(), SettingsEntryList::maximumVisibleHeight);
    EXPECT_GT(terms->verticalScrollBar()->maximum(), 0) << "the rest of the list scrolls inside the card";
    EXPECT_EQ(terms->verticalScrollBar()->value(), 0) << "opened at the first term";

    auto *snippets = child<SettingsEntryList>(*view, "snippets");
    ASSERT_EQ(snippets->model()->rowCount(), 1);
    EXPECT_LT(snippets->height(), SettingsEntryList::maximumVisibleHeight) << "a short list is as tall as its rows";
    EXPECT_EQ(snippets->verticalScrollBar()->maximum(), 0);
    pictureBoth("personalize-long-lists", child(*view, "settingsPage_Personalize"));
    EXPECT_FALSE(snippets->verticalScrollBar()->isVisible());

    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    view->newDictionarySpokenField()->setText("quill lane");
    view->newDictionaryWrittenField()->setText("Quillane");
    view->newDictionaryBundleIDField()->setText("org.example.Editor");
    view->addDictionaryTerm();
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 40);
    EXPECT_EQ(model->index(40, 0).data(SettingsEntryListModel::DetailsRole).toStringList(),
              QStringList{"App: org.example.Editor"});
    EXPECT_EQ(terms->verticalScrollBar()->value(), terms->verticalScrollBar()->maximum()) << "the new term is in sight";
    pictureBoth("personalize-term-added", child(*view, "dictionaryCard"));

    // Remove on the row in sight at the bottom, then Delete on the first row.
    QTest::mouseClick(terms->viewport(), Qt::LeftButton, {}, terms->removeButtonRect(40).center());
    ASSERT_EQ(visiblePersonalDictionaryTerms(settings()).size(), 40u);
    EXPECT_EQ(visiblePersonalDictionaryTerms(settings()).back().spokenForm, "term 39");
    terms->setFocus();
    terms->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(terms, Qt::Key_Delete);
    ASSERT_EQ(model->rowCount(), 39);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("\u201Cterm 1\u201D \u2192 Term 1"));
    EXPECT_EQ(settings().personalDictionary.size(), 40u) << "the team-scoped term stays stored";
}

TEST_F(SettingsViewTest, AccountWithoutASignInBackendSaysSo)
{
    view->selectTab(QuillaneSettingsTab::personalize);
    state().setAccountStatus(DesktopAccountStatus::error(QStringLiteral("account-sign-in-unavailable")));
    state().setLastAccountError(QStringLiteral("Browser sign-in is not configured for this build."));
    EXPECT_EQ(child<MetricRow>(*view, "accountStatus")->valueLabel()->text(), "Account Error");
    EXPECT_EQ(child<ThemedLabel>(*view, "accountDetail")->text(), "account-sign-in-unavailable");
    EXPECT_EQ(child<QPushButton>(*view, "accountSignIn")->text(), "Try browser sign-in again");
    EXPECT_EQ(child(*view, "accountSignIn")->mapTo(view.get(), QPoint()).x(),
              child(*view, "accountStatus")->mapTo(view.get(), QPoint()).x())
        << "the sign-in button stands at the card's leading edge";
    EXPECT_EQ(child<ThemedLabel>(*view, "accountError")->text(),
              "Last account error: Browser sign-in is not configured for this build.");
    pictureBoth("account-error");

    state().setAccountUserID(QStringLiteral("u1"));
    state().setAccountEmail(QStringLiteral("anna@example.com"));
    state().setCloudSyncUserID(QStringLiteral("u1"));
    state().setCloudSyncEmail(QStringLiteral("anna@example.com"));
    state().setCloudSyncStatus(CloudSyncStatus::synced());
    EXPECT_EQ(child<MetricRow>(*view, "accountName")->valueLabel()->text(), "Not provided");
    EXPECT_EQ(child<MetricRow>(*view, "sync_Lastsuccessfulsync")->valueLabel()->text(), "Never");
    EXPECT_TRUE(child(*view, "syncNow")->isVisible());
    state().setLastSuccessfulCloudSyncAt(dateFromDateTime(QDateTime(QDate(2026, 12, 14), QTime(9, 30))));
    pictureBoth("sync-signed-in", nullptr, child(*view, "cloudSyncCard"));

    // Automatic sync is a switch turned through the sync coordinator, and it
    // shows what the coordinator publishes: this one has no sync session of
    // its own (the state above was set by hand), so it refuses the change.
    auto *automatic = child<SettingsToggleRow>(*view, "automaticSync");
    const bool wasOn = state().cloudSyncEnabled();
    EXPECT_EQ(automatic->toggle()->isChecked(), wasOn);
    QTest::mouseClick(automatic->toggle(), Qt::LeftButton);
    EXPECT_EQ(state().cloudSyncEnabled(), wasOn);
    EXPECT_EQ(automatic->toggle()->isChecked(), wasOn);
}

namespace {

// Firebase as the sync coordinator sees it: every sign-in succeeds.
class AcceptingTokenProvider final : public CloudSyncTokenProviding {
public:
    QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString, QString email) override
    {
        co_return CloudSyncPersistedSession{QStringLiteral("cloud-user"), email, QStringLiteral("refresh"), true, 0};
    }
    QCoro::Task<QString> currentIDToken() override { co_return QStringLiteral("id-token"); }
    QString currentUserID() const override { return QStringLiteral("cloud-user"); }
    void restore(const CloudSyncPersistedSession &) override {}
    void signOut() override {}
};

} // namespace

// Signed in to sync without a Secret Service: the card says the sign-in ends
// when Quillane quits, instead of a silent sign-out at the next start.
TEST(SettingsViewSync, ASyncSignInThatCannotBeSavedIsShownInTheSyncCard)
{
    test::ControllerHarness harness;
    harness.cloudSessions->failSaves = true;
    AppController &controller = harness.build([](AppControllerServices &services) {
        services.authTokenProvider = std::make_shared<AcceptingTokenProvider>();
    });
    SettingsView view(controller, SettingsViewActions{});
    view.show();
    view.selectTab(QuillaneSettingsTab::personalize);
    QApplication::processEvents();
    auto *warning = child<ThemedLabel>(view, "syncSessionWarning");
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->isVisible());

    DesktopAccountSession account;
    account.userID = QStringLiteral("u1");
    account.email = QStringLiteral("anna@example.com");
    account.firebaseCustomToken = QStringLiteral("custom-token");
    controller.cloudSyncCoordinator().signInToCloudSync(account);
    ASSERT_TRUE(test::waitUntil([&] { return warning->isVisible(); }));
    EXPECT_TRUE(warning->text().contains(QStringLiteral("lasts only until Quillane quits")))
        << warning->text().toStdString();
    EXPECT_EQ(controller.appState().cloudSyncEmail(), QStringLiteral("anna@example.com"));
    // The sync card itself: the warning sits below the window's first screen.
    QWidget *card = warning;
    while (card && !qobject_cast<SurfaceCard *>(card)) {
        card = card->parentWidget();
    }
    ASSERT_NE(card, nullptr);
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        settleLayouts();
        savePicture(*card, QStringLiteral("sync-session-not-saved"));
    }
    QuillaneTheme::instance().setTheme(AppTheme::light);
}

TEST_F(SettingsViewTest, PermissionsAndDiagnostics)
{
    // The window's activation reads this machine's permissions once: over the
    // states set below, it made the pictures show the machine's instead.
    settleLayouts();
    view->selectTab(QuillaneSettingsTab::permissions);
    PermissionSnapshot denied;
    denied.microphoneStatus = MicrophoneAuthorizationState::denied;
    denied.accessibilityAuthorized = true;
    state().setPermissions(denied);
    EXPECT_EQ(child<StatusPill>(*view, "microphonePill")->text(), "Not Granted");
    EXPECT_EQ(child<StatusPill>(*view, "accessibilityPill")->text(), "Granted");
    EXPECT_TRUE(child(*view, "microphoneRecoveryHint")->isVisible());
    EXPECT_EQ(child<ThemedLabel>(*view, "microphoneDetail")->text(), detailText(MicrophoneAuthorizationState::denied));
    // The accessibility warning only while accessibility is missing.
    EXPECT_FALSE(child(*view, "accessibilityWarning")->isVisible());
    pictureBoth("permissions-denied");
    PermissionSnapshot noInput{false, MicrophoneAuthorizationState::unknown, false};
    state().setPermissions(noInput);
    EXPECT_TRUE(child(*view, "accessibilityWarning")->isVisible());
    EXPECT_EQ(child<ThemedLabel>(*view, "microphoneDetail")->text(), "No microphone was found.");
    pictureBoth("permissions-no-input-device");
    denied.microphoneAuthorized = true;
    denied.microphoneStatus = MicrophoneAuthorizationState::authorized;
    state().setPermissions(denied);
    EXPECT_FALSE(child(*view, "microphoneRecoveryHint")->isVisible());
    EXPECT_TRUE(child(*view, "microphoneRequest")->isEnabled()) << "Request stays offered";

    view->selectTab(QuillaneSettingsTab::diagnostics);
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    QTest::mouseClick(child<QPushButton>(*view, "copyDiagnostics"), Qt::LeftButton);
    const QString report = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(report.startsWith('{'));
    // The report is stamped to the second: a second one made across a second's
    // boundary differs only there.
    const auto withoutStamp = [](QString text) {
        return text.remove(QRegularExpression(QStringLiteral("\"generatedAt\": \"[^\"]*\"")));
    };
    EXPECT_EQ(withoutStamp(report), withoutStamp(controller->diagnosticsJSON()));
    QTest::mouseClick(child<QPushButton>(*view, "printDiagnostics"), Qt::LeftButton);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(withoutStamp(printed[0]), withoutStamp(report));

    std::vector<AuditEvent> events(20);
    for (AuditEvent &event : events) {
        event.entityType = QStringLiteral("AppSettings");
        event.createdAt = 1'700'000'000;
    }
    state().setRecentAuditEvents(events);
    EXPECT_EQ(view->findChildren<QWidget *>("auditEvent").size(), 8);
    pictureBoth("diagnostics-events");
}

// The warning pills and the update error read on what they are drawn on, in
// both schemes: text at 4.5 : 1 at least, the pills' text at 3 : 1.
TEST_F(SettingsViewTest, WarningPillsAndTheUpdateErrorReadInBothSchemes)
{
    PermissionSnapshot denied;
    denied.microphoneStatus = MicrophoneAuthorizationState::denied;
    state().setPermissions(denied);
    AppUpdateState update;
    update.lastError = QStringLiteral("App update service configuration is invalid.");
    state().setAppUpdateState(update);
    // The inside of a pill, without its rounded ends (the card shows there).
    const auto pillInside = [](StatusPill *pill) {
        const QImage picture = ui::pictures::pictureOf(pill);
        const int end = picture.height() / 2;
        return picture.copy(end, 2, picture.width() - 2 * end, picture.height() - 4);
    };
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        const std::string scheme = theme == AppTheme::dark ? "dark" : "light";

        view->selectTab(QuillaneSettingsTab::general);
        settleLayouts();
        auto *error = child<ThemedLabel>(*view, "updateError");
        child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(error, 0, 24);
        settleLayouts();
        ASSERT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), update.lastError.value());
        EXPECT_GE(ui::pictures::inkContrast(ui::pictures::pictureOf(error)), 4.5) << scheme;
        savePicture(*view, QStringLiteral("general-update-error"));

        view->selectTab(QuillaneSettingsTab::permissions);
        settleLayouts();
        auto *microphone = child<StatusPill>(*view, "microphonePill");
        ASSERT_EQ(microphone->text(), QStringLiteral("Not Granted"));
        EXPECT_GE(ui::pictures::inkContrast(pillInside(microphone)), 3.0) << scheme;

        view->selectTab(QuillaneSettingsTab::refine);
        settleLayouts();
        auto *grammar = child<StatusPill>(*view, "grammarPill");
        child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(grammar, 0, 24);
        settleLayouts();
        ASSERT_EQ(grammar->text(), QStringLiteral("Not Installed"));
        EXPECT_GE(ui::pictures::inkContrast(pillInside(grammar)), 3.0) << scheme;
        savePicture(*view, QStringLiteral("refine-grammar-not-installed"));
    }
}

// Every text of every tab reads at 4.5 : 1 on the window's picture in both
// schemes: the labels of the filled buttons and of the chosen segments, the
// captions and the pills.
TEST_F(SettingsViewTest, EveryTextReadsInBothSchemes)
{
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        for (QuillaneSettingsTab tab : settingsTabAllCases()) {
            view->selectTab(tab);
            settleLayouts();
            EXPECT_EQ(ui::pictures::unreadableTexts(view.get(), child<QScrollArea>(*view, "settingsDetail")), "")
                << title(tab).toStdString() << (theme == AppTheme::dark ? " dark" : " light");
            savePicture(*view, QStringLiteral("contrast-") + title(tab).toLower().replace(u' ', u'-'));
        }
    }
}

// A screen reader finds on every tab no object announced as a window of its
// own, no nameless filler and no hidden twin of a preset, and hears the
// filler slider's value as "60%".
TEST_F(SettingsViewTest, ScreenReadersHearWhatEveryTabShows)
{
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        view->selectTab(tab);
        settleLayouts();
        EXPECT_EQ(ui::accessibility::treeFaults(view.get()).join(QStringLiteral("; ")).toStdString(), "")
            << title(tab).toStdString();
    }
    view->selectTab(QuillaneSettingsTab::refine);
    settleLayouts();
    auto *slider = child<QSlider>(*view, "fillerSlider");
    slider->setValue(12);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Filler Removal"));
    EXPECT_EQ(node->text(QAccessible::Description), QStringLiteral("60%"));
}

TEST_F(SettingsViewTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    auto *toggle = child<SettingsToggleRow>(*view, "launchAtLogin");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
    QTest::mouseClick(toggle->toggle(), Qt::LeftButton);
    EXPECT_TRUE(settings().launchAtLogin);
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).isEmpty());
    QTest::mouseClick(toggle->toggle(), Qt::LeftButton);
    EXPECT_FALSE(settings().launchAtLogin);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// The switch shows the entry, which the desktop's start-up applications can
// switch off by hiding it or by deleting it.
TEST_F(SettingsViewTest, LaunchAtLoginShowsAnEntrySwitchedOffInTheDesktopAsOff)
{
    auto *toggle = child<SettingsToggleRow>(*view, "launchAtLogin");
    auto *status = child<MetricRow>(*view, "autoLaunch");
    const QString entry =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/quillane.desktop";
    const std::pair<const char *, std::function<void()>> switchOffs[] = {
        {"hidden",
         [&] {
             QFile file(entry);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("Hidden=true\n");
         }},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(entry)); }},
    };
    for (const auto &[name, switchOff] : switchOffs) {
        SCOPED_TRACE(name);
        if (!toggle->toggle()->isChecked()) {
            QTest::mouseClick(toggle->toggle(), Qt::LeftButton);
        }
        ASSERT_TRUE(settings().launchAtLogin);
        EXPECT_TRUE(toggle->toggle()->isChecked());
        EXPECT_EQ(status->valueLabel()->text(), "Enabled");

        switchOff();
        view->refresh();
        EXPECT_FALSE(toggle->toggle()->isChecked());
        EXPECT_EQ(status->valueLabel()->text(), "Disabled");
        pictureBoth(QStringLiteral("general-launch-at-login-switched-off-") + name, toggle->parentWidget());
        EXPECT_TRUE(settings().launchAtLogin) << "the setting is left for Quillane's own switch";

        // Turning it on again in Quillane writes the entry again.
        QTest::mouseClick(toggle->toggle(), Qt::LeftButton);
        EXPECT_TRUE(toggle->toggle()->isChecked());
        EXPECT_EQ(controller->launchAtLoginService().isEnabled(), true);
    }
}

TEST_F(SettingsViewTest, UpdateCardAndModelStatesArePictured)
{
    AppUpdateState update;
    AppUpdateRelease release;
    release.version = QStringLiteral("2.1");
    release.message = QStringLiteral("Faster start-up.");
    update.availableRelease = release;
    update.downloadProgress = 0.35;
    state().setAppUpdateState(update);
    EXPECT_EQ(child<MetricRow>(*view, "updateStatus")->valueLabel()->text(), "Version 2.1 available");
    EXPECT_EQ(child<QPushButton>(*view, "downloadUpdate")->text(), "Downloading...");
    pictureBoth("general-update-downloading", nullptr, child(*view, "updatesCard"));
    QTest::mouseClick(child<QPushButton>(*view, "openDashboard"), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"dashboard"});

    view->selectTab(QuillaneSettingsTab::speechAndModel);
    state().setIsPreparingModel(true);
    EXPECT_EQ(child<QPushButton>(*view, "prepareModel")->text(), "Preparing...");
    EXPECT_FALSE(child<QPushButton>(*view, "prepareModel")->isEnabled());
    pictureBoth("speech-preparing");
    // The model being prepared is not switched under its download.
    QTest::mouseClick(child<QPushButton>(*view, "preset_largeV3"), Qt::LeftButton);
    EXPECT_EQ(child<MetricRow>(*view, "selectedPreset")->valueLabel()->text(), "Basic");
    state().setIsPreparingModel(false);
    QTest::mouseClick(child<QPushButton>(*view, "preset_largeV3"), Qt::LeftButton);
    EXPECT_EQ(child<MetricRow>(*view, "selectedPreset")->valueLabel()->text(), "Best");

    view->selectTab(QuillaneSettingsTab::refine);
    state().setIsPreparingGrammarModel(true);
    state().setGrammarModelDownloadFraction(0.5);
    EXPECT_EQ(child<StatusPill>(*view, "grammarPill")->text(), "Downloading");
    pictureBoth("refine-grammar-downloading", nullptr, child(*view, "grammarStandalone"));
}

} // namespace

// --- The wheel, the keyboard and the focus rings ----------------------------------------

// The filler slider in the scrolled Refine page takes no notch of the wheel,
// as the user scrolls down past it: untouched, just clicked on its handle
// (it keeps the focus), or dragged to 75 % a moment before. The pointer
// rests above the slider, so the scrolling page carries the slider under it.
TEST_F(SettingsViewTest, TheWheelScrollsThePageOverTheSliderAfterAClickOrADragToo)
{
    QApplication::setActiveWindow(view.get());
    QTest::mouseClick(child<QAbstractButton>(*view, "settingsTab_Refine"), Qt::LeftButton);
    settleLayouts();
    auto *slider = child<QSlider>(*view, "fillerSlider");
    auto *scroll = child<QScrollArea>(*view, "settingsDetail");
    QScrollBar *bar = scroll->verticalScrollBar();
    // One notch scrolls the page by this much.
    const int notch = std::min(QApplication::wheelScrollLines() * bar->singleStep(), bar->pageStep());
    // The handle's centre at a value: the stylesheet's 16 px handle travels the slider's width less its own.
    const auto handleAt = [slider](int value) {
        return QPoint(
            8 + QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, slider->width() - 16),
            slider->height() / 2);
    };

    enum class Before { nothing, click, drag };
    const struct {
        Before before;
        double saved;
    } cases[] = {{Before::nothing, 0.6}, {Before::click, 0.6}, {Before::drag, 0.75}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        bar->setValue(0);
        scroll->ensureWidgetVisible(slider, 0, 80);
        settleLayouts();
        QApplication::setActiveWindow(view.get());
        if (c.before == Before::click) {
            QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, handleAt(slider->value()));
        } else if (c.before == Before::drag) {
            QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handleAt(slider->value()));
            QTest::mouseMove(slider, handleAt(15));
            QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handleAt(15));
        }
        // As on the desktop, a click or a drag leaves the slider the keyboard.
        ASSERT_EQ(slider->hasFocus(), c.before != Before::nothing);
        settleLayouts();
        ASSERT_NEAR(settings().fillerRemovalAggressiveness, c.saved, 1e-9);
        const int scrolled = bar->value();
        ASSERT_LE(scrolled + 3 * notch, bar->maximum()) << "the page must have room to scroll on";

        // The pointer one notch above the slider: the first notch brings the slider under it.
        const QPoint pointer = slider->mapTo(view.get(), slider->rect().center()) - QPoint(0, notch);
        wheel::turn(*view, pointer, 1);
        ASSERT_EQ(view->childAt(pointer), slider) << "the slider did not come under the pointer";
        wheel::turn(*view, pointer, 29);
        settleLayouts();
        EXPECT_NEAR(settings().fillerRemovalAggressiveness, c.saved, 1e-9) << "the wheel turned the slider";
        EXPECT_EQ(child<ThemedLabel>(*view, "fillerPercent")->text(), QStringLiteral("%1%").arg(qRound(c.saved * 100)));
        EXPECT_GT(bar->value(), scrolled + notch) << "the page stopped scrolling over the slider";
        if (c.before == Before::nothing) {
            EXPECT_FALSE(slider->hasFocus()) << "the wheel gave the slider the focus";
        }
    }
    savePicture(*view, QStringLiteral("refine-scrolled-past-slider"));

    // The keyboard still moves it.
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_NEAR(settings().fillerRemovalAggressiveness, 0.7, 1e-9);
}

// Each page's last card casts its whole shadow on the scrolled page, soft
// below the card and fading, not cut off square at the card's foot.
TEST_F(SettingsViewTest, EachPagesLastCardCastsItsWholeShadow)
{
    auto *scroll = child<QScrollArea>(*view, "settingsDetail");
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        SCOPED_TRACE(title(tab).toStdString());
        view->selectTab(tab);
        settleLayouts();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settleLayouts();
        QWidget *page = child(
            *view, QStringLiteral("settingsPage_") + title(tab).remove(QLatin1Char(' ')).remove(QLatin1Char('&')));
        SurfaceCard *last = nullptr;
        for (SurfaceCard *card : page->findChildren<SurfaceCard *>(Qt::FindDirectChildrenOnly)) {
            if (card->isVisible() && (!last || card->geometry().bottom() > last->geometry().bottom())) {
                last = card;
            }
        }
        ASSERT_NE(last, nullptr);
        const QRect onView(last->mapTo(view.get(), QPoint(0, 0)), last->size());
        const QImage picture = view->grab().toImage();
        const QColor beside(picture.pixel(onView.right() + 21, onView.top() - 30));
        const auto darkening = [&](int x, int y) { return qGray(beside.rgb()) - qGray(picture.pixel(x, y)); };
        const int below = onView.bottom() + 1;
        const int x = onView.center().x();
        ASSERT_LT(below + 11, picture.height());
        EXPECT_GT(darkening(x, below + 2), 0) << "no shadow under the last card";
        EXPECT_GT(darkening(x, below + 2), darkening(x, below + 11));
        if (tab == QuillaneSettingsTab::speechAndModel) {
            savePicture(*view, QStringLiteral("speech-last-card-shadow"));
        }
    }
}

// Another tab is another page: it opens at its top, whatever the last one was scrolled to.
TEST_F(SettingsViewTest, EachTabOpensAtItsTop)
{
    auto *scroll = child<QScrollArea>(*view, "settingsDetail");
    QScrollBar *bar = scroll->verticalScrollBar();
    for (const char *tab : {"settingsTab_Personalize", "settingsTab_General", "settingsTab_Refine"}) {
        settleLayouts();
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(bar->maximum());
        QTest::mouseClick(child<QAbstractButton>(*view, tab), Qt::LeftButton);
        settleLayouts();
        EXPECT_EQ(bar->value(), 0) << tab;
    }
}

// Return and Enter press the focused control as Space does; in an entry's
// fields they add the entry, as its button does.
TEST_F(SettingsViewTest, ReturnAndEnterPressTheFocusedControlAndAddTheEntryFromItsFields)
{
    QApplication::setActiveWindow(view.get());
    ASSERT_EQ(QApplication::activeWindow(), view.get());
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                              {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto &[key, modifiers] : keys) {
        opened.clear();
        auto *openDashboard = child<QPushButton>(*view, "openDashboard");
        openDashboard->setFocus(Qt::TabFocusReason);
        QTest::keyClick(openDashboard, key, modifiers);
        EXPECT_EQ(opened, QStringList{"dashboard"});

        SettingsSwitch *pill = child<SettingsToggleRow>(*view, "showStatusPill")->toggle();
        const bool shown = settings().showsDesktopStatusPill;
        pill->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pill, key, modifiers);
        EXPECT_EQ(settings().showsDesktopStatusPill, !shown);

        auto *refine = child<QAbstractButton>(*view, "settingsTab_Refine");
        refine->setFocus(Qt::TabFocusReason);
        QTest::keyClick(refine, key, modifiers);
        EXPECT_EQ(view->selectedTab(), QuillaneSettingsTab::refine);
        auto *general = child<QAbstractButton>(*view, "settingsTab_General");
        general->setFocus(Qt::TabFocusReason);
        QTest::keyClick(general, key, modifiers);
        EXPECT_EQ(view->selectedTab(), QuillaneSettingsTab::general);
    }

    QTest::mouseClick(child<QAbstractButton>(*view, "settingsTab_Personalize"), Qt::LeftButton);
    const std::size_t terms = settings().personalDictionary.size();
    view->newDictionarySpokenField()->setText(QStringLiteral("quill lane"));
    SettingsTextField *written = view->newDictionaryWrittenField();
    written->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(written, QStringLiteral("Quillane"));
    QTest::keyClick(written, Qt::Key_Return);
    ASSERT_EQ(settings().personalDictionary.size(), terms + 1);
    EXPECT_EQ(settings().personalDictionary.back().writtenForm, "Quillane");
    EXPECT_TRUE(written->text().isEmpty());
    QTest::keyClick(written, Qt::Key_Return);
    EXPECT_EQ(settings().personalDictionary.size(), terms + 1) << "empty fields add nothing";

    const std::size_t snippets = settings().snippetTemplates.size();
    view->newSnippetTitleField()->setText(QStringLiteral("Sign-off"));
    view->newSnippetContentField()->setPlainText(QStringLiteral("Best,\nSam"));
    view->newSnippetCueField()->setText(QStringLiteral("sign off"));
    QTest::keyClick(view->newSnippetCueField(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(settings().snippetTemplates.size(), snippets + 1);

    const std::size_t styles = settings().styleProfiles.size();
    view->newStyleNameField()->setText(QStringLiteral("Chat"));
    QTest::keyClick(view->newStyleNameField(), Qt::Key_Return);
    EXPECT_EQ(settings().styleProfiles.size(), styles + 1);
}

// The sheet is finished from the keyboard: Tab reaches Cancel, and once a
// combination is captured Save after it (ringed), and Return saves; with a
// button focused a combination is still recorded, not taken as a press.
TEST_F(SettingsViewTest, TheShortcutRecorderIsSavedFromTheKeyboard)
{
    view->presentShortcutRecorder();
    ShortcutRecorderSheet *sheet = view->recorderSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    ASSERT_EQ(QApplication::activeWindow(), sheet);
    auto *save = child<QPushButton>(*sheet, "shortcutSave");
    auto *cancel = child<QPushButton>(*sheet, "shortcutCancel");
    QTest::keyClick(sheet, Qt::Key_Tab);
    EXPECT_TRUE(cancel->hasFocus()) << "Tab did not reach Cancel";
    QTest::keyClick(cancel, Qt::Key_Tab);
    EXPECT_FALSE(save->hasFocus()) << "nothing to save yet";
    EXPECT_FALSE(sheet->capturedShortcut());

    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(sheet->capturedShortcut()) << "a combination on Cancel was not recorded";
    ASSERT_NE(view->recorderSheet(), nullptr);
    const HotkeyShortcut first = *sheet->capturedShortcut();
    QTest::keyClick(cancel, Qt::Key_Tab);
    EXPECT_TRUE(save->hasFocus()) << "Tab did not reach Save";
    EXPECT_EQ(sheet->capturedShortcut(), first) << "Tab was recorded";
    pictureBoth(QStringLiteral("recorder-save-focused"), sheet);

    QTest::keyClick(save, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(view->recorderSheet(), nullptr) << "a combination with Space pressed Save";
    ASSERT_TRUE(sheet->capturedShortcut());
    const HotkeyShortcut second = *sheet->capturedShortcut();
    EXPECT_NE(second, first) << "the combination was not recorded";

    QTest::keyClick(save, Qt::Key_Return);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->recorderSheet(), nullptr);
    EXPECT_EQ(settings().shortcut, second);

    // Return straight after the combination saves too.
    view->presentShortcutRecorder();
    sheet = view->recorderSheet();
    QTest::keyClick(sheet, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(sheet->capturedShortcut());
    const HotkeyShortcut third = *sheet->capturedShortcut();
    QTest::keyClick(sheet, Qt::Key_Return);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->recorderSheet(), nullptr);
    EXPECT_EQ(settings().shortcut, third);
}

static int colorDistance(const QColor &p, const QColor &q)
{
    return std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
}

// How many pixels the ring changed clearly; with `over`, only where the
// picture without it showed that colour (a ring must stand out from the
// fill it crosses, not only from what lies beside the control).
static int ringPixels(const QImage &plain, const QImage &ringed, const std::optional<QColor> &over = std::nullopt)
{
    int count = 0;
    for (int y = 0; y < std::min(plain.height(), ringed.height()); ++y) {
        for (int x = 0; x < std::min(plain.width(), ringed.width()); ++x) {
            const QColor before(plain.pixel(x, y));
            if (over && colorDistance(before, *over) > 60) {
                continue;
            }
            if (colorDistance(before, QColor(ringed.pixel(x, y))) > 120) {
                ++count;
            }
        }
    }
    return count;
}

// A sidebar row and a switch that is on show a ring when the keyboard brings
// the focus to them, in both schemes.
TEST_F(SettingsViewTest, KeyboardFocusRingsTheSidebarRowsAndSwitchesThatAreOn)
{
    QApplication::setActiveWindow(view.get());
    ASSERT_EQ(QApplication::activeWindow(), view.get());
    auto *row = child<QAbstractButton>(*view, "settingsTab_Refine");
    SettingsSwitch *pill = child<SettingsToggleRow>(*view, "showStatusPill")->toggle();
    ASSERT_TRUE(pill->isChecked());
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        settleLayouts();
        for (QWidget *control : {static_cast<QWidget *>(row), static_cast<QWidget *>(pill)}) {
            view->setFocus(Qt::OtherFocusReason);
            const QImage plain = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus());
            const QImage ringed = control->grab().toImage();
            // The switch's track, beside the knob of a switch that is on.
            const std::optional<QColor> over = control == pill
                ? std::optional<QColor>(QColor(plain.pixel(plain.width() / 4, plain.height() / 2)))
                : std::nullopt;
            EXPECT_GE(ringPixels(plain, ringed, over), control->width() + control->height())
                << control->objectName().toStdString() << ": no ring to see";
        }
        // At 3 : 1 against what lies under the ring, also on a plain button.
        for (const char *name : {"settingsTab_Refine", "openDashboard"}) {
            auto *control = child<QAbstractButton>(*view, name);
            child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(control, 0, 120);
            settleLayouts();
            EXPECT_GE(ui::pictures::focusRingPixels(control), control->width() + control->height()) << name;
        }
        // The row's ring on the sidebar, the switch's in its row.
        row->setFocus(Qt::TabFocusReason);
        savePicture(*view, QStringLiteral("focus-ring-sidebar-row"));
        pill->setFocus(Qt::TabFocusReason);
        child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(pill, 0, 120);
        settleLayouts();
        savePicture(*view, QStringLiteral("focus-ring-switch-on"));
    }
    // A click focuses without the ring.
    view->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(hasKeyboardFocus(*row));
}

// Each tab of the sidebar is a stop of Tab of its own, in the order shown, as
// the dashboard's are (and as the README says); Space opens the focused tab
// and keeps the focus on it. Tab went from the selected tab into its page.
TEST_F(SettingsViewTest, EachSidebarTabIsAStopOfTabOfItsOwn)
{
    QApplication::setActiveWindow(view.get());
    ASSERT_EQ(QApplication::activeWindow(), view.get());
    QStringList shown;
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        shown << "settingsTab_" + QString(title(tab)).remove(' ').remove('&');
    }
    child<QWidget>(*view, shown.first().toLatin1().constData())->setFocus(Qt::TabFocusReason);
    QStringList reached{QApplication::focusWidget()->objectName()};
    while (reached.size() < shown.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(reached, shown);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), shown.at(shown.size() - 2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(view->selectedTab(), settingsTabAllCases().at(settingsTabAllCases().size() - 2));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), shown.at(shown.size() - 2));
    int selected = 0;
    for (const QString &name : shown) {
        selected += child<QAbstractButton>(*view, name.toLatin1().constData())->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(selected, 1);
    savePicture(*view, QStringLiteral("sidebar-tab-chosen-by-space"));
}

// Tab goes from the last sidebar row straight to the page's first control:
// the scrolled page is no stop of its own, where the focus showed nowhere.
// A text field shows where the keyboard is, also once Return has added its
// entry and emptied it.
TEST_F(SettingsViewTest, TabGoesFromTheSidebarToThePageAndTextFieldsShowTheFocus)
{
    QApplication::setActiveWindow(view.get());
    ASSERT_EQ(QApplication::activeWindow(), view.get());
    QTest::mouseClick(child<QAbstractButton>(*view, "settingsTab_Personalize"), Qt::LeftButton);
    settleLayouts();
    auto *last = child<QAbstractButton>(*view, "settingsTab_Diagnostics");
    last->setFocus(Qt::TabFocusReason);
    QTest::keyClick(last, Qt::Key_Tab);
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(child(*view, "settingsPage_Personalize")->isAncestorOf(focused))
        << "Tab went to " << focused->metaObject()->className() << " " << focused->objectName().toStdString();

    SettingsTextField *written = view->newDictionaryWrittenField();
    child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(written, 0, 120);
    settleLayouts();
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        settleLayouts();
        view->setFocus(Qt::OtherFocusReason);
        const QImage plain = written->grab().toImage();
        view->newDictionarySpokenField()->setText(QStringLiteral("quill lane"));
        written->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(written, QStringLiteral("Quillane"));
        QTest::keyClick(written, Qt::Key_Return);
        settleLayouts();
        ASSERT_TRUE(written->text().isEmpty()) << "Return added no entry";
        EXPECT_TRUE(written->hasFocus());
        EXPECT_GE(ringPixels(plain, written->grab().toImage()), written->width() + written->height())
            << "the emptied field shows no focus";
        savePicture(*view, QStringLiteral("text-field-focused-after-return"));
    }
}

// Settings by the keyboard alone, both schemes: the window opens with the
// focus ringed on the selected tab's row, also when reopened after the
// focus was left on another row; every Tab stop of a page is scrolled into
// sight, the first one too when Tab comes from the sidebar into a page
// scrolled to its foot; the filler slider shows its ring.
TEST_F(SettingsViewTest, TheKeyboardFocusIsAlwaysSeenAndOpensOnTheSelectedTab)
{
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        const QString scheme = theme == AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Opened afresh, as the window registry opens it.
        view->hide();
        QApplication::processEvents();
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_EQ(QApplication::activeWindow(), view.get());
        settleLayouts();
        focuswalk::Walk walk(view.get(), QStringLiteral("settings"), QStringLiteral("focus-walk-") + scheme);
        walk.note(walk.check(QStringLiteral("opened")));
        EXPECT_EQ(focuswalk::focusedName(), QStringLiteral("General"));

        // Tab from the sidebar's last tab into the page scrolled to its foot.
        QScrollBar *bar = child<QScrollArea>(*view, "settingsDetail")->verticalScrollBar();
        bar->setValue(bar->maximum());
        settleLayouts();
        child<QAbstractButton>(*view, "settingsTab_Diagnostics")->setFocus(Qt::TabFocusReason);
        walk.note(walk.press(Qt::Key_Tab, QStringLiteral("into-the-scrolled-page")));
        walk.note(walk.tabRound(QStringLiteral("general")));

        child<QAbstractButton>(*view, "settingsTab_Refine")->setFocus(Qt::TabFocusReason);
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("refine")));
        ASSERT_EQ(view->selectedTab(), QuillaneSettingsTab::refine);
        walk.note(walk.tabTo(QStringLiteral("Filler Removal")));
        walk.note(walk.press(Qt::Key_Right, QStringLiteral("filler-step")));

        // Closed with the focus on the Refine row, and opened again.
        child<QAbstractButton>(*view, "settingsTab_Refine")->setFocus(Qt::BacktabFocusReason);
        walk.note(walk.check(QStringLiteral("back-on-refine")));
        view->hide();
        QApplication::processEvents();
        view->show();
        QApplication::setActiveWindow(view.get());
        settleLayouts();
        walk.note(walk.check(QStringLiteral("reopened")));
        EXPECT_EQ(focuswalk::focusedName(), QStringLiteral("General"));
        EXPECT_TRUE(child<QAbstractButton>(*view, "settingsTab_General")->isChecked());
        // Opened at "Speech & Model" (the scenes choose the tab once the window is shown).
        view->selectTab(QuillaneSettingsTab::speechAndModel);
        walk.note(walk.check(QStringLiteral("opened-at-speech-and-model")));
        EXPECT_EQ(focuswalk::focusedName(), QStringLiteral("Speech & Model"));
        // A preset chosen from the keyboard keeps it: its unchosen look goes
        // and its chosen one takes its place, and the next Space chooses
        // nothing else.
        controller->updateSettings(
            [](AppSettings &changed) { applyModelPreset(changed, OnboardingModelPreset::base); });
        walk.note(walk.tabTo(QStringLiteral("Basic")));
        walk.note(walk.press(Qt::Key_Right, QStringLiteral("along-to-improved")));
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("chose-improved")));
        EXPECT_EQ(child<MetricRow>(*view, "selectedPreset")->valueLabel()->text(), "Improved");
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(*view, "preset_medium_selected"));
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("space-again")));
        EXPECT_EQ(child<MetricRow>(*view, "selectedPreset")->valueLabel()->text(), "Improved");
        EXPECT_EQ(walk.faults(), "") << scheme.toStdString();
    }
}

// Every stop of Tab on the Personalize page, the coding presets' entries
// listed, shows whole with its ring: Qt scrolled a text field only as far as
// its cursor, and its foot and ring stayed below the view. A list Tab has
// left says none of its rows has the focus: one object has it at a time (a
// list's current row with the list).
TEST_F(SettingsViewTest, TabShowsEachPersonalizeFieldWholeAndOneObjectHasTheFocus)
{
    QApplication::setActiveWindow(view.get());
    view->selectTab(QuillaneSettingsTab::personalize);
    settleLayouts();
    QTest::mouseClick(child<QAbstractButton>(*view, "installCodingPresets"), Qt::LeftButton);
    settleLayouts();
    ASSERT_FALSE(settings().snippetTemplates.empty());
    focuswalk::Walk walk(view.get(), QStringLiteral("settings"), QStringLiteral("personalize-walk"));
    QWidget *start = child(*view, "settingsTab_Personalize");
    start->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int step = 0; step < 80; ++step) {
        walk.note(walk.press(Qt::Key_Tab, QStringLiteral("tab-from-") + QApplication::focusWidget()->objectName()));
        reached << focuswalk::describe(QApplication::focusWidget());
        QStringList focused;
        accessibility::walkTree(view.get(), [&](QAccessibleInterface *node) {
            // A focused list's current row is its part of the focus.
            QAccessibleInterface *parent = node->parent();
            if (node->state().focused && !(parent && parent->state().focused)) {
                focused << accessibility::describe(node);
            }
        });
        EXPECT_LE(focused.size(), 1) << reached.last().toStdString() << ": " << focused.join(u'|').toStdString();
        if (QApplication::focusWidget() == start) {
            break;
        }
    }
    for (const char *field : {"Expanded content", "Profile name", "Bundle ID (optional)"}) {
        EXPECT_TRUE(reached.join(u'|').contains(QString::fromUtf8(field))) << field;
    }
    EXPECT_EQ(walk.faults(), "");
}

// A screen reader finds every entry of the Personalize lists with its own
// Remove button, and pressing it removes that entry as a click does. The
// painted buttons were missing, and Qt complained of the hidden one they are
// drawn after ("Fix my children") each time it was asked where it sits.
TEST_F(SettingsViewTest, ScreenReadersFindAndPressEachEntrysRemoveButton)
{
    view->selectTab(QuillaneSettingsTab::personalize);
    settleLayouts();
    QTest::mouseClick(child<QAbstractButton>(*view, "installCodingPresets"), Qt::LeftButton);
    settleLayouts();
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { warnings << text; });
    for (const char *name : {"dictionaryTerms", "snippets", "styleProfiles"}) {
        SCOPED_TRACE(name);
        auto *list = child<SettingsEntryList>(*view, name);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(list);
        ASSERT_EQ(node->childCount(), list->entries()->rowCount());
        for (int row = 0; row < node->childCount(); ++row) {
            QAccessibleInterface *item = node->child(row);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text(QAccessible::Name), list->entries()->entry(row).title);
            EXPECT_EQ(node->indexOfChild(item), row);
            ASSERT_EQ(item->childCount(), 1);
            QAccessibleInterface *remove = item->child(0);
            EXPECT_EQ(remove->role(), QAccessible::PushButton);
            EXPECT_EQ(remove->text(QAccessible::Name), "Remove");
            EXPECT_EQ(remove->parent(), item);
            ASSERT_NE(remove->actionInterface(), nullptr);
        }
        QAccessibleInterface *prototype = QAccessible::queryAccessibleInterface(list->buttonPrototype());
        EXPECT_EQ(prototype->parent()->indexOfChild(prototype), -1);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings.join(u'|'), "");

    auto *snippets = child<SettingsEntryList>(*view, "snippets");
    child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(snippets, 0, 24);
    settleLayouts();
    savePicture(*view, QStringLiteral("personalize-snippets-before-a-reader-removes-one"));
    const QString first = snippets->entries()->entry(0).title;
    const std::size_t before = settings().snippetTemplates.size();
    QAccessibleInterface *remove = QAccessible::queryAccessibleInterface(snippets)->child(0)->child(0);
    remove->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settleLayouts();
    ASSERT_EQ(settings().snippetTemplates.size(), before - 1);
    EXPECT_NE(snippets->entries()->entry(0).title, first);
    savePicture(*view, QStringLiteral("personalize-snippets-first-removed-by-a-reader"));
}

// Tab into a set of choices rings its chosen option, whatever comes before
// it, and Tab leaves the set at once; the arrows go to the next option and
// choose it, but over the model presets only Space chooses. It rang the
// first option, which the next Space chose.
TEST_F(SettingsViewTest, TabIntoASetOfChoicesRingsItsChosenOptionAndTheArrowsChoose)
{
    QApplication::setActiveWindow(view.get());
    const auto focusedTitle = [] {
        auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        return button ? button->text() : QString();
    };
    const auto onPreset = [] {
        QWidget *focused = QApplication::focusWidget();
        return focused && focused->objectName().startsWith(QStringLiteral("preset_"));
    };
    controller->updateSettings([](AppSettings &changed) { changed.theme = AppTheme::dark; });
    settleLayouts();
    focuswalk::Walk walk(view.get(), QStringLiteral("settings"), QStringLiteral("choices"));
    child<QAbstractButton>(*view, "recordShortcut")->setFocus(Qt::TabFocusReason);
    walk.note(walk.tabInto(QStringLiteral("themePicker")));
    EXPECT_EQ(focusedTitle(), "Dark");
    walk.note(walk.press(Qt::Key_Tab, QStringLiteral("theme-left")));
    EXPECT_NE(QApplication::focusWidget()->parentWidget()->objectName(), "themePicker")
        << "Tab went on to " << focusedTitle().toStdString();
    walk.note(walk.press(Qt::Key_Backtab, QStringLiteral("theme-back-on-dark")));
    EXPECT_EQ(focusedTitle(), "Dark");
    walk.note(walk.press(Qt::Key_Left, QStringLiteral("theme-arrow-to-light")));
    EXPECT_EQ(focusedTitle(), "Light");
    EXPECT_EQ(settings().theme, AppTheme::light);
    walk.note(walk.press(Qt::Key_Backtab, QStringLiteral("theme-before")));
    walk.note(walk.press(Qt::Key_Tab, QStringLiteral("theme-on-light")));
    EXPECT_EQ(focusedTitle(), "Light");

    // A row of presets, each shown in one of two looks: Tab rings the chosen
    // one's; a preset may cost a download, so the arrow only goes to the
    // next, and Space chooses it with the keyboard staying on its new look.
    controller->updateSettings([](AppSettings &changed) { applyModelPreset(changed, OnboardingModelPreset::medium); });
    view->selectTab(QuillaneSettingsTab::speechAndModel);
    settleLayouts();
    walk.note(walk.tabTo(QStringLiteral("Advanced Settings")));
    for (int step = 0; step < 20 && !onPreset(); ++step) {
        walk.note(walk.press(Qt::Key_Tab, QStringLiteral("to-the-presets")));
    }
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(*view, "preset_medium_selected"));
    walk.note(walk.press(Qt::Key_Right, QStringLiteral("preset-arrow-to-best")));
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(*view, "preset_largeV3"));
    EXPECT_TRUE(isSelectedModelPreset(settings(), OnboardingModelPreset::medium));
    walk.note(walk.press(Qt::Key_Space, QStringLiteral("preset-best-chosen")));
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(*view, "preset_largeV3_selected"));
    EXPECT_TRUE(isSelectedModelPreset(settings(), OnboardingModelPreset::largeV3));
    walk.note(walk.press(Qt::Key_Tab, QStringLiteral("presets-left")));
    EXPECT_FALSE(onPreset()) << focuswalk::describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(walk.faults(), "");
}

namespace {

// "Prepare Model" pressed with Space is disabled while the model downloads,
// and a disabled button holds no focus: the keyboard rests on the download's
// progress, ringed, and is back on the button when the download ends (here
// it fails: the mirror closes the connection). It went to the sidebar's
// "Speech & Model" and stayed there.
TEST_F(SettingsViewTest, PreparingTheModelKeepsTheKeyboardOnItsProgressAndGivesItBack)
{
    QTcpServer mirror;
    ASSERT_TRUE(mirror.listen(QHostAddress::LocalHost));
    test::ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL",
                              "http://127.0.0.1:" + QByteArray::number(mirror.serverPort()));
    SettingsViewActions wired = actions;
    wired.prepareModel = [this](bool force) { controller->onboardingCoordinator().prepareModel(force); };
    view = std::make_unique<SettingsView>(*controller, wired);
    view->show();
    QApplication::setActiveWindow(view.get());
    view->selectTab(QuillaneSettingsTab::speechAndModel);
    settleLayouts();
    ASSERT_FALSE(state().isModelReady());
    auto *prepare = child<QPushButton>(*view, "prepareModel");
    auto *progress = child<QProgressBar>(*view, "modelProgress");
    child<QScrollArea>(*view, "settingsDetail")->ensureWidgetVisible(prepare, 0, 80);
    // Reached by the keyboard, as a person reaches it: Tab back onto it.
    prepare->setFocus(Qt::TabFocusReason);
    QTest::keyClick(prepare, Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), prepare);
    QTest::keyClick(prepare, Qt::Key_Space);

    ASSERT_TRUE(test::waitUntil([&] { return mirror.hasPendingConnections(); }, 60000)) << "no download began";
    settleLayouts();
    ASSERT_TRUE(state().isPreparingModel());
    EXPECT_FALSE(prepare->isEnabled());
    // Nor is the model switched under the download.
    auto *basic = child<QPushButton>(*view, "preset_base_selected");
    auto *best = child<QPushButton>(*view, "preset_largeV3");
    EXPECT_FALSE(basic->isEnabled() || best->isEnabled()) << "a preset could switch the model mid-download";
    EXPECT_FALSE(child<QWidget>(*view, "experimentalGemma")->isEnabled())
        << "the Gemma switch could switch the model mid-download";
    EXPECT_EQ(QApplication::focusWidget(), progress) << focuswalk::describe(QApplication::focusWidget()).toStdString();
    // The bar is read with the line under it that says what the download does.
    const auto wholeInSight = [](QWidget *part) {
        return part->isVisible() && focuswalk::seenPartOfWindow(part).contains(focuswalk::placeInWindow(part));
    };
    EXPECT_TRUE(wholeInSight(child(*view, "modelProgressText"))) << "the progress line is cut off";
    savePicture(*view, QStringLiteral("speech-preparing-keyboard-on-progress"));
    // The ring as it is shown: the control's picture now against its picture without the focus.
    const auto ringShown = [](QWidget *control) {
        const QImage ringed = pictures::pictureOf(control);
        control->clearFocus();
        QApplication::processEvents();
        return pictures::ringPixels(pictures::pictureOf(control), ringed);
    };
    EXPECT_GE(ringShown(progress), progress->width()) << "the progress shows no ring";
    progress->setFocus(Qt::TabFocusReason);

    // Every connection is closed, a retry's too.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            while (QTcpSocket *download = mirror.nextPendingConnection()) {
                download->close();
            }
            return !state().isPreparingModel();
        },
        60000))
        << "the download never ended";
    settleLayouts();
    EXPECT_TRUE(prepare->isEnabled());
    EXPECT_TRUE(basic->isEnabled() && best->isEnabled() && child<QWidget>(*view, "experimentalGemma")->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), prepare) << focuswalk::describe(QApplication::focusWidget()).toStdString();
    EXPECT_FALSE(progress->isVisible());
    // The reason shows with the button the user pressed.
    EXPECT_TRUE(wholeInSight(child(*view, "settingsErrorCard"))) << "the failure's reason is out of sight";
    EXPECT_TRUE(wholeInSight(prepare));
    EXPECT_EQ(child<QLabel>(*view, "settingsErrorText")->text(), "Model download failed: Connection closed");
    savePicture(*view, QStringLiteral("speech-prepare-failed-keyboard-back-on-button"));
    EXPECT_GE(ringShown(prepare), prepare->width()) << "the button shows no ring";
}

// The model presets by the keyboard, against a model mirror on this machine
// that records what it is asked: arrows over the presets fetch nothing and
// change nothing; Space chooses, and the engine's warm-up then fetches the
// missing model, which the model card shows as a download in the background.
// Another preset chosen meanwhile stops that download and takes its partial
// file away. Right chose "Improved" and started its download at once; Right
// then Left left two downloads running side by side, with nothing shown.
TEST_F(SettingsViewTest, ArrowsOverThePresetsFetchNothingAndADownloadMovedAwayFromStops)
{
    test::LocalHttpServer mirror;
    auto held = std::make_shared<std::atomic<bool>>(true);
    mirror.setHandler([held](const test::HttpRequest &) {
        // Big enough for Qt to report the download on its way.
        test::HttpResponse response = test::HttpResponse::text(200, QByteArray(1024 * 1024, 'm'));
        response.chunkSize = 16 * 1024;
        response.chunkDelayMs = 5;
        response.holdLastChunk = held;
        return response;
    });
    test::ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", mirror.url(QStringLiteral("/hub")).toString().toUtf8());
    const auto asked = [&mirror](const QByteArray &file) {
        for (const test::HttpRequest &request : mirror.requests()) {
            if (request.path.endsWith("/" + file)) {
                return true;
            }
        }
        return false;
    };
    const QDir models(harness.modelsFolder());
    const auto background = [this] { return state().backgroundModelDownloadStatusText().value_or(QString()); };
    QApplication::setActiveWindow(view.get());
    view->selectTab(QuillaneSettingsTab::speechAndModel);
    settleLayouts();
    ASSERT_TRUE(isSelectedModelPreset(settings(), OnboardingModelPreset::base));
    focuswalk::Walk walk(view.get(), QStringLiteral("settings"), QStringLiteral("presets-by-keyboard"));
    child<QWidget>(*view, "preset_base_selected")->setFocus(Qt::TabFocusReason);
    walk.note(walk.press(Qt::Key_Right, QStringLiteral("arrow-to-improved")));
    walk.note(walk.press(Qt::Key_Right, QStringLiteral("arrow-to-best")));
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(*view, "preset_largeV3"));
    // The warm-up a choice schedules asks for the model on the next turn of
    // the event loop: a second is many times what it takes.
    QTest::qWait(1000);
    EXPECT_EQ(mirror.requestCount(), 0) << "an arrow fetched " << mirror.requests().value(0).path.toStdString();
    EXPECT_TRUE(isSelectedModelPreset(settings(), OnboardingModelPreset::base));
    EXPECT_EQ(child<MetricRow>(*view, "selectedPreset")->valueLabel()->text(), "Basic");

    walk.note(walk.press(Qt::Key_Space, QStringLiteral("best-chosen")));
    EXPECT_TRUE(isSelectedModelPreset(settings(), OnboardingModelPreset::largeV3));
    ASSERT_TRUE(test::waitUntil([&] { return asked("ggml-large-v3.bin"); }, 60000)) << "Best was never fetched";
    ASSERT_TRUE(test::waitUntil([&] { return background().startsWith("Downloading the Best model"); }, 60000))
        << "the download is not shown: " << background().toStdString();
    settleLayouts();
    auto *bar = child<QProgressBar>(*view, "modelProgress");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(child<QLabel>(*view, "modelProgressText")->text(), background());
    // In sight with the preset that chose it.
    EXPECT_TRUE(focuswalk::seenPartOfWindow(child(*view, "modelProgressText"))
                    .contains(focuswalk::placeInWindow(child(*view, "modelProgressText"))))
        << "the download's line is out of sight";
    EXPECT_TRUE(models.exists(QStringLiteral("ggml-large-v3.download")));
    pictureBoth(QStringLiteral("speech-best-downloading-in-the-background"), nullptr,
                child(*view, "modelProgressText"));

    walk.note(walk.press(Qt::Key_Left, QStringLiteral("arrow-back-to-improved")));
    QTest::qWait(500);
    EXPECT_FALSE(asked("ggml-medium.bin")) << "an arrow fetched Improved";
    walk.note(walk.press(Qt::Key_Space, QStringLiteral("improved-chosen")));
    EXPECT_TRUE(isSelectedModelPreset(settings(), OnboardingModelPreset::medium));
    EXPECT_TRUE(test::waitUntil([&] { return !models.exists(QStringLiteral("ggml-large-v3.download")); }, 60000))
        << "the download of Best goes on, or its partial file stayed";
    ASSERT_TRUE(test::waitUntil([&] { return asked("ggml-medium.bin"); }, 60000)) << "Improved was never fetched";
    EXPECT_TRUE(test::waitUntil([&] { return background().startsWith("Downloading the Improved model"); }, 60000))
        << background().toStdString();
    settleLayouts();
    pictureBoth(QStringLiteral("speech-improved-downloading-in-the-background"), nullptr,
                child(*view, "modelProgressText"));
    // Coming back to the presets by Tab from the engine card above, the
    // download that runs shows with them: only the preset came into sight,
    // and the next choice stopped a download the user never saw.
    child<QScrollArea>(*view, "settingsDetail")->verticalScrollBar()->setValue(0);
    child<QWidget>(*view, "advancedDisclosure")->setFocus(Qt::TabFocusReason);
    settleLayouts();
    walk.note(walk.press(Qt::Key_Tab, QStringLiteral("tab-back-to-the-presets-while-downloading")));
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(*view, "preset_medium_selected"))
        << focuswalk::describe(QApplication::focusWidget()).toStdString();
    EXPECT_TRUE(focuswalk::seenPartOfWindow(child(*view, "modelProgressText"))
                    .contains(focuswalk::placeInWindow(child(*view, "modelProgressText"))))
        << "the download's line is out of sight";

    *held = false;
    EXPECT_TRUE(test::waitUntil([&] { return background().isEmpty() && state().isModelReady(); }, 60000))
        << background().toStdString();
    settleLayouts();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(models.exists(QStringLiteral("ggml-medium.bin")));
    EXPECT_FALSE(models.exists(QStringLiteral("ggml-large-v3.bin")) || models.exists("ggml-large-v3.download"));
    EXPECT_EQ(walk.faults(), "");
}

} // namespace

namespace {

// A focused chosen segment (Theme's, which the keyboard lands on) is ringed
// so that the ring stands out from the track around it at 3 : 1, in both
// schemes: drawn on the chosen fill's edge it stood out from the fill but
// was about 2 : 1 on the dark track, hard to tell from the chosen look.
TEST_F(SettingsViewTest, AFocusedChosenSegmentsRingStandsOutFromItsTrack)
{
    QApplication::setActiveWindow(view.get());
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        controller->updateSettings([theme](AppSettings &changed) { changed.theme = theme; });
        QuillaneTheme::instance().setTheme(theme);
        settleLayouts();
        const std::string scheme = theme == AppTheme::dark ? "dark" : "light";
        QAbstractButton *chosen = nullptr;
        const QList<QAbstractButton *> segments =
            child(*view, "themePicker")->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
        for (QAbstractButton *segment : segments) {
            chosen = segment->isChecked() ? segment : chosen;
        }
        ASSERT_NE(chosen, nullptr) << scheme;
        chosen->clearFocus();
        settleLayouts();
        const QImage plain = pictures::pictureOf(chosen).convertToFormat(QImage::Format_RGB32);
        // The track, between this segment and the next.
        const QColor track =
            plain.pixelColor(chosen == segments.last() ? 0 : chosen->width() - 1, chosen->height() / 2);
        giveKeyboardFocus(chosen);
        settleLayouts();
        const QImage ringed = pictures::pictureOf(chosen).convertToFormat(QImage::Format_RGB32);
        int apart = 0;
        for (int y = 0; y < ringed.height(); ++y) {
            for (int x = 0; x < ringed.width(); ++x) {
                const QColor now = ringed.pixelColor(x, y);
                apart += contrastRatio(now, plain.pixelColor(x, y)) >= 3.0 && contrastRatio(now, track) >= 3.0;
            }
        }
        EXPECT_GE(apart, chosen->width() + chosen->height())
            << scheme << ": the ring of " << chosen->text().toStdString() << " is lost on the track "
            << track.name().toStdString();
        savePicture(*view, QStringLiteral("theme-chosen-segment-focused"));
    }
}

} // namespace
