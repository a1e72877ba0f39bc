// The Refine tab: the refinement pipeline, filler removal and grammar correction.

#include "ui/kit/FocusRing.h"
#include "ui/kit/SectionHeader.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QSlider>

namespace quillane::ui {

using namespace settingsparts;

// Builds the Refine tab as a column of three cards and returns its root widget. State reaches the
// widgets by one path, the refresher pushed onto the page at the end, so the pill, the progress
// texts and the download button start out blank and are filled when it runs. User edits go the
// other way, through updateSettings, m_controller or m_actions. Most handlers listen to signals
// that only user action sends, so a refresh does not write settings back; the slider also reports
// changes made by code and is guarded by m_refreshing.
QWidget *SettingsView::buildRefine(Page &page)
{
    // Created and returned without a parent, so placing it, and with that its ownership, falls to
    // the caller.
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    SurfaceCard *pipeline = card(column);
    pipeline->contentLayout()->addWidget(
        new SectionHeader(QStringLiteral("Refinement Pipeline"),
                          QStringLiteral("Deterministic local transforms applied before text insertion")));
    // Shared because the refresher outlives this function: its copy of the pointer keeps the list
    // alive. The checkboxes in it are plain pointers, valid only as long as the tab's widgets.
    auto commandToggles = std::make_shared<std::vector<std::pair<RefinementCommand, QCheckBox *>>>();
    for (RefinementCommand command : refinementCommandSettingsOrder()) {
        auto *toggle = new SettingsCheckBox(title(command));
        toggle->setObjectName(QStringLiteral("command_") + toRaw(command));
        pipeline->contentLayout()->addWidget(toggle);
        commandToggles->emplace_back(command, toggle);
        // clicked, not toggled: setChecked in the refresher emits toggled as well, which would
        // write the setting again on a refresh.
        connect(toggle, &QCheckBox::clicked, this, [this, command](bool on) {
            updateSettings([command, on](AppSettings &settings) {
                setRefinementCommand(settings.enabledRefinementCommands, command, on);
            });
        });
    }

    SurfaceCard *filler = card(column);
    filler->contentLayout()->addWidget(new SectionHeader(
        QStringLiteral("Filler Removal"), QStringLiteral("Higher values remove more conversational filler words")));
    auto *sliderRow = buttonRow(6);
    auto *slider = new QSlider(Qt::Horizontal);
    // First: a screen reader may ask for the slider at its first change.
    setAccessiblePercent(slider, 5);
    slider->setObjectName(QStringLiteral("fillerSlider"));
    slider->setAccessibleName(QStringLiteral("Filler Removal"));
    slider->setRange(0, fillerSliderSteps);
    // Qt's default page step is 10, which would skip over steps here; with 1, Page Up, Page Down
    // and a page-step click on the groove move to the neighbouring step.
    slider->setPageStep(1);
    followSchemeStyleSheet(slider, settingsSliderStyleSheet);
    // The styled slider draws no focus of its own.
    ringWhileFocused(slider, 6);
    auto *percent = new ThemedLabel(QString(), mutedColor(), QuillaneFonts::monospaced(11));
    percent->setObjectName(QStringLiteral("fillerPercent"));
    // A fixed width keeps the slider from changing length as the percent text gets longer or
    // shorter during a drag.
    percent->setFixedWidth(44);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderRow->addWidget(slider, 1);
    sliderRow->addWidget(percent);
    filler->contentLayout()->addLayout(sliderRow);
    // The label follows the drag; the setting is written once, on release
    // (or at once for a keyboard step).
    auto commitSlider = [this, slider] {
        // A click that leaves the handle on the stored value's step keeps that
        // value as it is: the step is only its rounding.
        if (slider->value() == fillerSliderStep(m_appState.settings().fillerRemovalAggressiveness)) {
            return;
        }
        const double value = fillerAggressivenessAtStep(slider->value());
        updateSettings([value](AppSettings &settings) { settings.fillerRemovalAggressiveness = value; });
    };
    // valueChanged comes from a drag, from the keyboard and from setValue in the refresher, so the
    // handler has to tell these apart.
    connect(slider, &QSlider::valueChanged, this, [slider, percent, commitSlider, this](int value) {
        // The refresher sets the percent text itself, from the stored value, so changes that
        // arrive while m_refreshing is set are neither shown nor stored here.
        if (m_refreshing) {
            return;
        }
        percent->setTextIfChanged(fillerPercentText(fillerAggressivenessAtStep(value)));
        if (!slider->isSliderDown()) {
            commitSlider();
        }
    });
    // Also sent when the handle is pressed and let go without moving; commitSlider then finds the
    // step unchanged and writes nothing.
    connect(slider, &QSlider::sliderReleased, this, commitSlider);

    SurfaceCard *grammar = card(column);
    QVBoxLayout *grammarColumn = grammar->contentLayout();
    // The grammar card holds two alternative bodies, bundled and standalone. Both are built once,
    // and the refresher shows exactly one of them, so changing the setting needs no rebuild.
    auto *bundled = new QWidget;
    auto *bundledColumn = new QVBoxLayout(bundled);
    bundledColumn->setContentsMargins(0, 0, 0, 0);
    bundledColumn->setSpacing(10);
    bundledColumn->addWidget(new SectionHeader(QStringLiteral("Grammar Correction"),
                                               QStringLiteral("Included with the selected Gemma model.")));
    bundledColumn->addWidget(caption(QStringLiteral("Best uses Gemma E2B for broader multilingual transcription and "
                                                    "built-in grammar correction, so no separate grammar model is "
                                                    "needed.")));
    grammarColumn->addWidget(bundled);
    auto *standalone = new QWidget;
    standalone->setObjectName(QStringLiteral("grammarStandalone"));
    auto *standaloneColumn = new QVBoxLayout(standalone);
    standaloneColumn->setContentsMargins(0, 0, 0, 0);
    standaloneColumn->setSpacing(10);
    standaloneColumn->addWidget(new SectionHeader(
        QStringLiteral("Grammar Suggestions"),
        QStringLiteral("Whisper handles transcription only. Grammar correction requires a separate local model.")));
    standaloneColumn->addWidget(caption(QStringLiteral(
        "If you stay on a Whisper model, grammar correction does not come with the speech model itself.")));
    auto *suggest = new SettingsToggleRow(
        QStringLiteral("Suggest grammar corrections after insertion"),
        QStringLiteral("Quillane asks the installed local model for one grammar rewrite before typing anything, "
                       "then offers Apply (types the rewrite) or Skip (types the unchanged transcript)."));
    suggest->setObjectName(QStringLiteral("grammarSuggestions"));
    auto *autoApply = new SettingsToggleRow(
        QStringLiteral("Auto-apply grammar corrections"),
        QStringLiteral("When enabled, Quillane replaces the inserted transcript immediately instead of showing the "
                       "review popup."));
    autoApply->setObjectName(QStringLiteral("autoApplyGrammar"));
    standaloneColumn->addWidget(suggest);
    standaloneColumn->addWidget(autoApply);
    standaloneColumn->addWidget(divider());
    auto *grammarPill = new StatusPill(QString(), StatusPillTone::neutral);
    grammarPill->setObjectName(QStringLiteral("grammarPill"));
    standaloneColumn->addWidget(new SettingsAccessoryRow(QStringLiteral("Grammar model"), grammarPill));
    QProgressBar *grammarBar = progressBar(QuillaneUI::secondary());
    grammarBar->setAccessibleName(QStringLiteral("Grammar model download progress"));
    ThemedLabel *grammarProgressText = caption(QString());
    standaloneColumn->addWidget(grammarBar);
    standaloneColumn->addWidget(grammarProgressText);
    ThemedLabel *engineMissing = caption(QString());
    engineMissing->setObjectName(QStringLiteral("grammarEngineMissing"));
    standaloneColumn->addWidget(engineMissing);
    auto *downloadRow = buttonRow(12);
    auto *downloadGrammar = new SettingsFilledButton(QString(), QuillaneUI::secondary());
    downloadGrammar->setObjectName(QStringLiteral("downloadGrammarModel"));
    ThemedLabel *enableHint = caption(QStringLiteral("Enable suggestions to use the model."));
    // Kept on one line, as it shares its row with the button and a stretch that takes up the spare
    // width.
    enableHint->setWordWrap(false);
    downloadRow->addWidget(downloadGrammar);
    downloadRow->addWidget(enableHint);
    downloadRow->addStretch(1);
    standaloneColumn->addLayout(downloadRow);
    auto *grammarURL =
        new SettingsLabeledField(QStringLiteral("Grammar model download URL"), QStringLiteral("https://\u2026"));
    // The object name goes on the line edit inside, not on the labelled wrapper, so a lookup by
    // name finds the widget that holds the text.
    grammarURL->field()->setObjectName(QStringLiteral("grammarModelURL"));
    auto *grammarSHA =
        new SettingsLabeledField(QStringLiteral("Grammar model SHA256"), QStringLiteral("Optional checksum"));
    grammarSHA->field()->setObjectName(QStringLiteral("grammarModelSHA"));
    standaloneColumn->addWidget(grammarURL);
    standaloneColumn->addWidget(grammarSHA);
    ThemedLabel *artifactNote = caption(QStringLiteral(
        "Default artifact: Qwen 2.5 1.5B Instruct (Q4_K_M GGUF). This grammar model is separate from Whisper and is "
        "only needed because Whisper does not include grammar correction."));
    standaloneColumn->addWidget(artifactNote);
    grammarColumn->addWidget(standalone);

    // SettingsToggleRow emits toggled only from its switch's clicked signal, so setOn in the
    // refresher does not call the controller.
    connect(suggest, &SettingsToggleRow::toggled, this,
            [this](bool on) { m_controller.setGrammarSuggestionsEnabled(on); });
    connect(autoApply, &SettingsToggleRow::toggled, this, [this](bool on) {
        updateSettings([on](AppSettings &settings) { settings.autoApplyGrammarSuggestions = on; });
    });
    // Readiness is read at the moment of the click, not when the tab is built. With no
    // prepareGrammarModel action set, the click does nothing.
    connect(downloadGrammar, &QPushButton::clicked, this, [this] {
        if (m_actions.prepareGrammarModel) {
            m_actions.prepareGrammarModel(m_appState.isGrammarModelReady());
        }
    });
    // committed is sent when editing finishes and the text differs from the last one shown or
    // committed. If "a" was shown and the user types "b" and presses Enter, it is sent once;
    // leaving the field afterwards sends nothing more.
    connect(grammarURL->field(), &SettingsTextField::committed, this, [this](const QString &text) {
        updateSettings([text](AppSettings &settings) { settings.grammarModelDownloadURL = text; });
    });
    // Clearing a filled field commits an empty string, which is stored like any other text.
    connect(grammarSHA->field(), &SettingsTextField::committed, this, [this](const QString &text) {
        updateSettings([text](AppSettings &settings) { settings.grammarModelSHA256 = text; });
    });

    // Copies the widget pointers, so it must run only while the tab's widgets exist. It is added
    // last because it uses widgets from all three cards.
    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        for (const auto &[command, toggle] : *commandToggles) {
            const auto &enabled = settings.enabledRefinementCommands;
            // The setting is a list of the enabled commands; one that is not in it shows as off.
            toggle->setChecked(std::find(enabled.begin(), enabled.end(), command) != enabled.end());
        }
        // A drag is not stored until release, so a refresh in the middle of one would pull the
        // handle back to the old value.
        if (!slider->isSliderDown()) {
            slider->setValue(fillerSliderStep(settings.fillerRemovalAggressiveness));
            // Shows the stored value itself, which may lie between two steps, while the drag
            // handler shows the value of the step.
            percent->setTextIfChanged(fillerPercentText(settings.fillerRemovalAggressiveness));
        }
        bundled->setVisible(settings.includesBundledGrammarCorrection());
        standalone->setVisible(!settings.includesBundledGrammarCorrection());
        suggest->setOn(settings.grammarSuggestionsEnabled);
        autoApply->setOn(settings.autoApplyGrammarSuggestions);
        // Only greyed out: its own on or off state is kept while suggestions are off.
        autoApply->setEnabled(settings.grammarSuggestionsEnabled);
        // What the grammar model widgets show is worked out here in one call; the lines below
        // mostly copy the result into them.
        const GrammarModelModel model = grammarModelModel(
            settings.grammarSuggestionsEnabled, m_appState.isGrammarModelReady(), m_appState.isPreparingGrammarModel(),
            m_appState.grammarModelDownloadFraction(), m_appState.grammarModelDownloadStatusText(),
            m_appState.grammarModelEngineMissingReason());
        setPill(grammarPill, model.pill);
        engineMissing->setTextIfChanged(model.engineMissingText);
        // Hidden when there is no reason to give, so the empty label takes no space or spacing in
        // the column.
        engineMissing->setVisible(!model.engineMissingText.isEmpty());
        grammarBar->setVisible(model.showsProgress);
        grammarProgressText->setVisible(model.showsProgress);
        setProgress(grammarBar, model.fraction);
        grammarProgressText->setTextIfChanged(model.progressText);
        downloadGrammar->setText(model.buttonTitle);
        downloadGrammar->setEnabled(model.buttonEnabled);
        enableHint->setVisible(model.showsEnableHint);
        // showText leaves a focused field with unsaved typing alone, so a refresh does not
        // overwrite what is being entered.
        grammarURL->field()->showText(settings.grammarModelDownloadURL);
        grammarSHA->field()->showText(settings.grammarModelSHA256);
        // The note sits inside standalone, so it appears only when that body is visible and this
        // condition holds too.
        artifactNote->setVisible(settings.requiresStandaloneGrammarModel());
    });
    return root;
}

} // namespace quillane::ui
