// The grammar suggestion and unknown-word flows on the real controller (its
// real stores in a private folder) with the real overlay presenter offscreen:
// the card's buttons are pressed as a user would. Only the grammar model, the
// spell checker and the typing into other applications are stand-ins.

#include "OverlayTestSupport.h"

#include "app/AppControllerHarness.h"
#include "ui/overlay/DesktopRecordingOverlayView.h"
#include "ui/overlay/OverlayCards.h"
#include "ui/overlay/RecordingOverlayPresenter.h"
#include "services/observability/LogCapture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <qcorotimer.h>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

// Answers with whatever rewrite holds at the moment of the call, so a test sets rewrite before it
// dictates. Nothing is awaited inside, so the answer is ready without a turn of the event loop.
class FakeGrammar final : public GrammarSuggesting {
public:
    QCoro::Task<std::optional<GrammarSuggestion>> suggestion(QString text, QString languageCode) override
    {
        requests.push_back({text, languageCode});
        if (!rewrite) {
            co_return std::nullopt;
        }
        co_return GrammarSuggestion{text.trimmed(), *rewrite, languageCode};
    }
    // Empty optional means that there is no suggestion; a set one becomes the suggested text
    // unchanged, even if it equals the transcript.
    std::optional<QString> rewrite;
    std::vector<std::pair<QString, QString>> requests;
};

// Reports the words listed in unknown, in transcript order, unless the dictionary or the ignore
// list already covers them. The split is at spaces alone, so a word with punctuation attached
// would not match its entry in unknown.
class FakeDetector final : public UnknownWordDetecting {
public:
    std::vector<UnknownWordCandidate> candidates(const QString &transcript,
                                                 const std::vector<PersonalDictionaryTerm> &dictionary,
                                                 const QStringList &ignored, int) override
    {
        std::vector<UnknownWordCandidate> found;
        for (const QString &word : transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The dictionary is searched by spoken form without regard to case: a term for
            // "Vantreo" also silences "vantreo".
            const bool known = std::any_of(dictionary.begin(), dictionary.end(), [&](const auto &term) {
                return term.spokenForm.compare(word, Qt::CaseInsensitive) == 0;
            });
            // Three different rules meet here: unknown is matched in the exact spelling, the
            // dictionary in any case, and the ignore list by the lower-cased word, so its entries
            // must be stored in lower case to have an effect.
            if (unknown.contains(word) && !known && !ignored.contains(word.toLower())) {
                found.push_back(UnknownWordCandidate{word, transcript, 1});
            }
        }
        return found;
    }
    QStringList unknown;
};

// Remembers what was typed and replaced; fails when told (the target is gone).
class RecordingInserter final : public TextInserting {
public:
    // As this is a coroutine, the error thrown here reaches the caller when it awaits the task.
    // The check comes before the hold and is not repeated, so setting failWith during a hold does
    // not fail that insertion.
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        if (failWith) {
            throw *failWith;
        }
        // Typing that takes its time, until the test lets it finish.
        while (holdTyping) {
            // Tells the test that an insertion has arrived here. It is not reset afterwards, so it
            // can signal just the first hold of a test.
            typingHeld = true;
            // The sleep hands control back to the event loop. Without it the loop would block the
            // thread and the test could not clear holdTyping.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        // Recorded after the hold, so text that is still being typed does not yet appear in the
        // list.
        typed << text;
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession session, QString replacement) override
    {
        if (failWith) {
            throw *failWith;
        }
        replaced << session.insertedText + QStringLiteral(" => ") + replacement;
        co_return;
    }
    QStringList typed;
    QStringList replaced;
    // Stays in force for each later call until it is reset.
    std::optional<QuillaneError> failWith;
    bool holdTyping = false;
    bool typingHeld = false;
};

// Builds the controller with the fakes and drives it by finished transcripts and button presses.
// The fakes and the presenter are handed over to the services, so the raw pointers below do not
// own them and may be used just as long as the harness keeps its controller.
class GrammarFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both switches are static and are set before the build, so they already hold for a
        // presenter and view created during it.
        ui::RecordingOverlayPresenter::setAnimationsEnabled(false);
        ui::DesktopRecordingOverlayView::setAnimationsEnabled(false);
        harness.build([this](AppControllerServices &services) {
            auto grammarService = std::make_unique<FakeGrammar>();
            // The pointer has to be taken before the move, which leaves the unique_ptr empty. The
            // same goes for the detector and the inserter.
            grammar = grammarService.get();
            services.grammarSuggestionService = std::move(grammarService);
            auto detectorService = std::make_unique<FakeDetector>();
            detector = detectorService.get();
            services.unknownWordDetector = std::move(detectorService);
            auto inserterService = std::make_unique<RecordingInserter>();
            inserter = inserterService.get();
            services.textInserter = std::move(inserterService);
            // presenter stays null until the controller calls this factory; the helpers below use
            // it without a check.
            services.recordingOverlayPresenterFactory = [this](AppState &appState) {
                auto created = std::make_unique<ui::RecordingOverlayPresenter>(appState);
                presenter = created.get();
                return created;
            };
        });
        controller().updateSettings([](AppSettings &settings) { settings.grammarSuggestionsEnabled = true; });
    }

    AppController &controller() { return *harness.controller; }
    AppState &state() { return controller().appState(); }

    // Skips recording and transcription and hands the controller a finished transcript. It does
    // not wait for the outcome, so a test follows it with one of the waits below.
    void dictate(const QString &text)
    {
        controller().handleInsertedTranscript(
            TranscriptInsertionPayload(text, 0, 2.0, std::nullopt, std::nullopt, text), nullptr);
    }
    // The state alone is not enough: a press right after it changed could meet a view that has not
    // switched to the card yet. The check does not tell one card from another, so with two
    // dictations a test must also compare originalText.
    bool waitForCard()
    {
        // The overlay follows the state on a later turn of the event loop.
        return waitUntil([&] {
            return state().grammarSuggestion().isVisible
                && presenter->overlayMode() == ui::OverlayMode::grammarSuggestion && presenter->isPanelShown();
        });
    }
    // Needs both: no decision outstanding and the dictation state out of processing. An error also
    // counts as idle here, so a test must check the outcome itself.
    bool waitForIdle()
    {
        return waitUntil([&] {
            return !controller().isAwaitingPostTranscriptionResolution()
                && state().state().kind() != DictationState::Case::processing;
        });
    }
    // Searches the live view by object name on each call and gives null if there is no such
    // button.
    QAbstractButton *button(const char *name)
    {
        return presenter->view()->findChild<QAbstractButton *>(QLatin1String(name));
    }
    // The newest event is at the front. The result is empty both when there are no events and when
    // the newest one has no "action" entry.
    QString lastAudit()
    {
        const auto &events = state().recentAuditEvents();
        return events.empty() ? QString() : events.front().metadata.value(QStringLiteral("action"));
    }

    ControllerHarness harness;
    FakeGrammar *grammar = nullptr;
    FakeDetector *detector = nullptr;
    RecordingInserter *inserter = nullptr;
    ui::RecordingOverlayPresenter *presenter = nullptr;
};

TEST_F(GrammarFlowTest, ApplyOnTheCardTypesTheRewriteOnce)
{
    grammar->rewrite = QStringLiteral("I went there yesterday.");
    dictate(QStringLiteral("I has went their yesterday"));
    ASSERT_TRUE(waitForCard());
    EXPECT_TRUE(inserter->typed.isEmpty()); // nothing typed while the card waits
    EXPECT_EQ(state().state().kind(), DictationState::Case::processing);
    EXPECT_EQ(lastAudit(), QStringLiteral("shown"));

    // Two presses with no wait between them, as from an impatient user. The second must not start
    // another insertion, which would show as a second entry in typed.
    QTest::mouseClick(button("grammarApplyButton"), Qt::LeftButton);
    QTest::mouseClick(button("grammarApplyButton"), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(inserter->typed, QStringList{QStringLiteral("I went there yesterday.")});
    // The transcript kept for the user is the text that was typed, not the one dictated.
    EXPECT_EQ(state().lastTranscript(), QStringLiteral("I went there yesterday."));
    EXPECT_EQ(state().recentActivityItems().front().title, QStringLiteral("Applied grammar suggestion"));
    EXPECT_EQ(lastAudit(), QStringLiteral("applied"));
    EXPECT_FALSE(state().grammarSuggestion().isVisible);
}

// "their" and "there" are different words, so the change is not trivial and the card must ask.
// Skipping types the dictated text and leaves the rewrite unused.
TEST_F(GrammarFlowTest, SkipTypesTheTranscriptAsDictated)
{
    grammar->rewrite = QStringLiteral("there car");
    dictate(QStringLiteral("their car"));
    ASSERT_TRUE(waitForCard());
    QTest::mouseClick(button("grammarSkipButton"), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(inserter->typed, QStringList{QStringLiteral("their car")});
    EXPECT_EQ(state().recentActivityItems().front().kind, RecentActivityKind::grammarSuggestionSkipped);
    EXPECT_EQ(lastAudit(), QStringLiteral("skipped"));
}

TEST_F(GrammarFlowTest, TrivialNoneAndAutoAppliedRewritesAreTypedWithoutACard)
{
    struct Case {
        QString dictated;
        std::optional<QString> rewrite;
        bool autoApply;
        QString typed;
        // Empty means that the audit is not checked: without a suggestion, the newest event may
        // still be the one from an earlier row.
        QString audit;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Hello world"), QStringLiteral("hello world."), false, QStringLiteral("hello world."),
         QStringLiteral("auto_applied_trivial")},
        {QStringLiteral("Hello, world"), QStringLiteral("Hello world"), false, QStringLiteral("Hello world"),
         QStringLiteral("auto_applied_trivial")},
        {QStringLiteral("I have a idea"), QStringLiteral("I have an idea"), false, QStringLiteral("I have an idea"),
         QStringLiteral("auto_applied_trivial")},
        // French typography: a no-break space before the question mark.
        {QStringLiteral("Tu viens? Oui."), QStringLiteral("Tu viens\u00A0? Oui."), false,
         QStringLiteral("Tu viens\u00A0? Oui."), QStringLiteral("auto_applied_trivial")},
        {QStringLiteral("their car"), QStringLiteral("there car"), true, QStringLiteral("there car"),
         QStringLiteral("auto_applied")},
        {QStringLiteral("fine as it is"), std::nullopt, false, QStringLiteral("fine as it is"), QString()},
    };
    for (const Case &c : cases) {
        // The rows share one controller and one inserter. Without the clear, the wait below would
        // be met by the previous row's text.
        inserter->typed.clear();
        grammar->rewrite = c.rewrite;
        // Set for each row in both directions, so that the row with autoApply on does not carry
        // over to the one after it.
        controller().updateSettings([&](AppSettings &settings) { settings.autoApplyGrammarSuggestions = c.autoApply; });
        dictate(c.dictated);
        ASSERT_TRUE(waitUntil([&] { return !inserter->typed.isEmpty(); })) << c.dictated.toStdString();
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(inserter->typed, QStringList{c.typed}) << c.dictated.toStdString();
        EXPECT_FALSE(state().grammarSuggestion().isVisible);
        if (!c.audit.isEmpty()) {
            EXPECT_EQ(lastAudit(), c.audit) << c.dictated.toStdString();
        }
    }
}

// The dictated "la niña" loses its last letter in the rewrite. If the ñ were taken for a word
// boundary, the "a" would stand alone, be dropped as an article, and the two texts would seem
// equal: the rewrite would be typed without asking.
TEST_F(GrammarFlowTest, ALetterLostAfterAnAccentedOneIsNoTrivialChange)
{
    // "ñ" is part of the word: the "a" after it is no article to ignore,
    // also when the engine writes it as "n" and a combining tilde.
    const QString composed = QStringLiteral("la ni\u00F1");
    // Here the character just before the "a" is the combining tilde, which is a mark and not a
    // letter. A check that looks at letters alone would see a boundary there.
    const QString decomposed = QStringLiteral("la nin\u0303");
    for (const QString &word : {composed, decomposed}) {
        SCOPED_TRACE(word.toStdString());
        inserter->typed.clear();
        grammar->rewrite = word;
        dictate(word + u'a');
        ASSERT_TRUE(waitForCard());
        EXPECT_TRUE(inserter->typed.isEmpty());
        EXPECT_EQ(state().grammarSuggestion().suggestedText, word);
        // Settles the card, so the second spelling starts with none open and waitForCard cannot be
        // met by the old one.
        QTest::mouseClick(button("grammarSkipButton"), Qt::LeftButton);
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(inserter->typed, QStringList{word + u'a'});
    }
}

TEST_F(GrammarFlowTest, TheCardExpiresAsSkippedButWaitsWhileHovered)
{
    // Long enough for a loaded machine to see the card before it expires;
    // the hovered wait below still spans two full lifetimes.
    const int lifetimeMs = 1000;
    // Set before the dictation, so that the card about to appear gets this lifetime.
    controller().setGrammarSuggestionLifetimeMs(lifetimeMs);
    grammar->rewrite = QStringLiteral("there car");
    dictate(QStringLiteral("their car"));
    ASSERT_TRUE(waitForCard());
    // The events are sent straight to the card, as there is no real pointer offscreen. sendEvent
    // returns after the handler has run, so isHovering can be checked at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(presenter->view()->grammarCard(), &enter);
    ASSERT_TRUE(state().grammarSuggestion().isHovering);
    // 2 * 1000 + 500 = 2500 ms, well past the moment when a card without the pointer on it would
    // have expired.
    QTest::qWait(2 * lifetimeMs + 500);
    EXPECT_TRUE(state().grammarSuggestion().isVisible);
    EXPECT_TRUE(inserter->typed.isEmpty());

    // No button is pressed from here on. Once the pointer has left, the card must run out by
    // itself, type the dictated text and be audited like a press on Skip.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(presenter->view()->grammarCard(), &leave);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(inserter->typed, QStringList{QStringLiteral("their car")});
    EXPECT_EQ(lastAudit(), QStringLiteral("skipped"));
}

// A second dictation arrives while the first card is still undecided. The first text must not be
// lost, and it must be typed ahead of the second.
TEST_F(GrammarFlowTest, ANewTranscriptSettlesTheOpenCardAsSkippedFirst)
{
    grammar->rewrite = QStringLiteral("first rewrite here");
    dictate(QStringLiteral("first dictation"));
    ASSERT_TRUE(waitForCard());

    grammar->rewrite = QStringLiteral("second rewrite there");
    dictate(QStringLiteral("second dictation"));
    // The old card was committed as skipped: its own text is typed.
    ASSERT_TRUE(waitUntil([&] { return inserter->typed.contains(QStringLiteral("first dictation")); }));
    // Comes after the wait for the first text, because until then the old card could satisfy this
    // check.
    ASSERT_TRUE(waitForCard());
    EXPECT_EQ(state().grammarSuggestion().originalText, QStringLiteral("second dictation"));
    // The pending payload must have moved on with the card, since it is what Apply is about to
    // settle.
    ASSERT_TRUE(controller().pendingTranscriptPayload().has_value());
    EXPECT_EQ(controller().pendingTranscriptPayload()->text, QStringLiteral("second dictation"));

    QTest::mouseClick(button("grammarApplyButton"), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(inserter->typed,
              (QStringList{QStringLiteral("first dictation"), QStringLiteral("second rewrite there")}));
}

// The reverse order of the test above: the second card is up before the first text has finished
// typing. When that late insertion ends, its clean-up must not hide the new card, drop its payload
// or set the state to idle.
TEST_F(GrammarFlowTest, TheOldCardsCommitLeavesTheNewCardThatAnsweredFirst)
{
    grammar->rewrite = QStringLiteral("first rewrite here");
    dictate(QStringLiteral("first dictation"));
    ASSERT_TRUE(waitForCard());

    // The old text is still being typed when the new grammar answer is in.
    inserter->holdTyping = true;
    grammar->rewrite = QStringLiteral("second rewrite there");
    dictate(QStringLiteral("second dictation"));
    // Makes sure that the first text is really inside the inserter before the card is looked at;
    // otherwise the overlap under test might not happen.
    ASSERT_TRUE(waitUntil([&] { return inserter->typingHeld; }));
    ASSERT_TRUE(waitForCard());
    EXPECT_EQ(state().grammarSuggestion().originalText, QStringLiteral("second dictation"));
    inserter->holdTyping = false;
    // The last transcript changes to the first text when the released insertion completes, which
    // marks the end of the old commit.
    ASSERT_TRUE(waitUntil([&] { return state().lastTranscript() == QStringLiteral("first dictation"); }));
    // Gives a late hide or state change from the old commit time to show up, so that the checks
    // below would catch it.
    spin(100);

    // The new card is still up, waiting, and answers.
    EXPECT_TRUE(state().grammarSuggestion().isVisible);
    EXPECT_EQ(state().grammarSuggestion().originalText, QStringLiteral("second dictation"));
    EXPECT_EQ(presenter->overlayMode(), ui::OverlayMode::grammarSuggestion);
    EXPECT_TRUE(presenter->isPanelShown());
    ASSERT_TRUE(controller().pendingTranscriptPayload().has_value());
    EXPECT_EQ(controller().pendingTranscriptPayload()->text, QStringLiteral("second dictation"));
    // Still processing, because the second text is undecided even though the first has been typed.
    EXPECT_EQ(state().state().kind(), DictationState::Case::processing);

    QTest::mouseClick(button("grammarApplyButton"), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(inserter->typed,
              (QStringList{QStringLiteral("first dictation"), QStringLiteral("second rewrite there")}));
    EXPECT_FALSE(state().grammarSuggestion().isVisible);
}

// The chosen words stay the user's to take from the panel, and the log says
// what became of them.
TEST_F(GrammarFlowTest, ATargetGoneBeforeApplyClosesTheCardAndTypesNothing)
{
    // Created before the failing press, so that the entry it causes is captured.
    LogCapture log;
    grammar->rewrite = QStringLiteral("there car");
    dictate(QStringLiteral("their car"));
    ASSERT_TRUE(waitForCard());
    // Set once the card is up, so the failure strikes the insertion that Apply starts and nothing
    // before it.
    inserter->failWith = QuillaneError::invalidState(QStringLiteral("The target application is gone."));
    QTest::mouseClick(button("grammarApplyButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().state().kind() == DictationState::Case::error; }));
    EXPECT_TRUE(inserter->typed.isEmpty());
    EXPECT_FALSE(state().grammarSuggestion().isVisible);
    const QString message = QStringLiteral("Could not apply grammar suggestion. The target application is gone.");
    EXPECT_EQ(state().lastError(), message);
    // The last transcript is the rewrite the user chose, although it never reached the
    // application.
    EXPECT_EQ(state().lastTranscript(), QStringLiteral("there car"));
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const LogEntry &entry) {
        return entry.line.startsWith(QStringLiteral("[dictation_insertion_failed] ") + message);
    })) << ::testing::PrintToString(entries);
    EXPECT_EQ(state().recentActivityItems().front().title, QStringLiteral("Grammar suggestion failed"));
    EXPECT_FALSE(controller().isAwaitingPostTranscriptionResolution());
}

// The language set by the user wins over the detected one, and "en" is used when there is neither.
// Both are trimmed and lower-cased: " FR " gives "fr", and after the setting " DE " the result is
// "de" although the payload still says French.
TEST_F(GrammarFlowTest, LanguageAndComparisonRules)
{
    TranscriptInsertionPayload payload(QStringLiteral("x"), 1, 1, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(controller().resolvedGrammarLanguage(payload), QStringLiteral("en"));
    payload.detectedLanguage = QStringLiteral(" FR ");
    EXPECT_EQ(controller().resolvedGrammarLanguage(payload), QStringLiteral("fr"));
    controller().updateSettings([](AppSettings &settings) { settings.transcriptionLanguage = QStringLiteral(" DE "); });
    EXPECT_EQ(controller().resolvedGrammarLanguage(payload), QStringLiteral("de"));

    // Without flags the text is lower-cased, its spaces are collapsed and the closing marks are
    // dropped. The first flag also removes punctuation inside the text, as the comma and brackets
    // below show; the second removes articles, so "an" disappears.
    EXPECT_EQ(AppController::normalizeForGrammarComparison(QStringLiteral("  Hello   World!! "), false, false),
              QStringLiteral("hello world"));
    EXPECT_EQ(AppController::normalizeForGrammarComparison(QStringLiteral("Hello, (world)"), true, false),
              QStringLiteral("hello world"));
    EXPECT_EQ(AppController::normalizeForGrammarComparison(QStringLiteral("I have an idea"), true, true),
              QStringLiteral("i have idea"));
}

// Turns grammar suggestions off again, so that the unknown-word prompt is the one card that can
// come up. The base SetUp has to run first: it creates the controller and sets the detector
// pointer used here.
class UnknownWordFlowTest : public GrammarFlowTest {
protected:
    void SetUp() override
    {
        GrammarFlowTest::SetUp();
        controller().updateSettings([](AppSettings &settings) { settings.grammarSuggestionsEnabled = false; });
        // Spelled exactly as the tests dictate it, since the fake detector compares this list with
        // regard to case.
        detector->unknown = QStringList{QStringLiteral("Vantreo")};
    }
    QLineEdit *field() { return presenter->view()->unknownWordCard()->field(); }
};

TEST_F(UnknownWordFlowTest, AddMappingStoresTheTermTheNextDictationUses)
{
    dictate(QStringLiteral("ship Vantreo today"));
    ASSERT_TRUE(waitUntil([&] {
        return state().unknownWordPrompt().isVisible && presenter->overlayMode() == ui::OverlayMode::unknownWordPrompt;
    }));
    EXPECT_EQ(state().unknownWordPrompt().candidate->token, QStringLiteral("Vantreo"));

    // Empty, then the same word in other letters: refused, said on the card
    // under the field (and as the last error), and the prompt stays.
    QLabel *refusal = presenter->view()->unknownWordCard()->refusalLabel();
    // isHidden() reports whether the label itself was hidden, whereas isVisible() would also
    // depend on its parents being shown.
    EXPECT_TRUE(refusal->isHidden());
    QTest::mouseClick(button("unknownWordAddMappingButton"), Qt::LeftButton);
    const QString empty = QStringLiteral("Enter a replacement before adding a dictionary mapping.");
    EXPECT_EQ(state().lastError(), empty);
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_EQ(refusal->text(), empty);
    // Trimmed and compared without regard to case, "  vantreo " is the detected "Vantreo" again,
    // so a mapping would change nothing.
    QTest::keyClicks(field(), QStringLiteral("  vantreo "));
    EXPECT_TRUE(refusal->isHidden()) << "the refusal was about the text before the edit";
    QTest::mouseClick(button("unknownWordAddMappingButton"), Qt::LeftButton);
    const QString same = QStringLiteral("Replacement must be different from the detected word.");
    EXPECT_EQ(state().lastError(), same);
    EXPECT_TRUE(state().unknownWordPrompt().isVisible);
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_EQ(refusal->text(), same);
    // A refusal leaves the typed text alone, spaces included, so that the user can correct it.
    EXPECT_EQ(field()->text(), QStringLiteral("  vantreo "));
    // geometry() is relative to a widget's parent, so these two checks rely on the label, the
    // field and the button sharing one.
    EXPECT_FALSE(refusal->geometry().intersects(field()->geometry()));
    EXPECT_FALSE(refusal->geometry().intersects(button("unknownWordAddMappingButton")->geometry()));
    for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
        ui::test::useScheme(scheme);
        ui::test::savePicture(*presenter->view(), QStringLiteral("unknown-word-card-refused"));
    }
    ui::test::useScheme(ui::ColorScheme::light);

    // keyClicks adds to what is in the field; without the clear the refused text would become part
    // of the replacement.
    field()->clear();
    QTest::keyClicks(field(), QStringLiteral(" Vantrio "));
    // The prompt state follows the field as typed. The spaces go when the mapping is stored, as
    // writtenForm shows below.
    EXPECT_EQ(state().unknownWordPrompt().replacementText, QStringLiteral(" Vantrio "));
    QTest::mouseClick(button("unknownWordAddMappingButton"), Qt::LeftButton);
    // Checked without a wait: storing the term and closing the prompt happen within the click.
    EXPECT_FALSE(state().unknownWordPrompt().isVisible);
    const auto &dictionary = state().settings().personalDictionary;
    ASSERT_EQ(dictionary.size(), 1u);
    EXPECT_EQ(dictionary.front().spokenForm, QStringLiteral("Vantreo"));
    EXPECT_EQ(dictionary.front().writtenForm, QStringLiteral("Vantrio"));
    EXPECT_EQ(state().recentActivityItems().front().subtitle, QStringLiteral("Vantreo \u2192 Vantrio"));

    // The word is in the dictionary now: the next dictation asks nothing.
    dictate(QStringLiteral("Vantreo again"));
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(state().unknownWordPrompt().isVisible);
}

// Skip settles one prompt and remembers nothing, so the same sentence asks again. Never ask stores
// the word, and the third dictation must pass without a prompt.
TEST_F(UnknownWordFlowTest, NeverAskAndSkip)
{
    dictate(QStringLiteral("ship Vantreo today"));
    ASSERT_TRUE(waitUntil([&] { return state().unknownWordPrompt().isVisible; }));
    QTest::mouseClick(button("unknownWordSkipButton"), Qt::LeftButton);
    EXPECT_FALSE(state().unknownWordPrompt().isVisible);
    EXPECT_TRUE(state().settings().ignoredUnknownWords.isEmpty());

    dictate(QStringLiteral("ship Vantreo today"));
    ASSERT_TRUE(waitUntil([&] { return state().unknownWordPrompt().isVisible; }));
    QTest::mouseClick(button("unknownWordNeverAskButton"), Qt::LeftButton);
    // Stored in lower case, the form in which the detector looks words up, so the word is ignored
    // however it is capitalised.
    EXPECT_EQ(state().settings().ignoredUnknownWords, QStringList{QStringLiteral("vantreo")});
    EXPECT_EQ(lastAudit(), QStringLiteral("ignored_forever"));

    dictate(QStringLiteral("ship Vantreo today"));
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(state().unknownWordPrompt().isVisible);
}

} // namespace
} // namespace quillane::test
