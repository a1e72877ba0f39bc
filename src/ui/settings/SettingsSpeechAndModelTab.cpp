// The Speech & Model tab: the speech engine, its advanced settings and the model presets.

#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/ChoiceSets.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/SectionHeader.h"
#include "ui/kit/WindowInput.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QCheckBox>
#include <QDir>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace quillane::ui {

using namespace settingsparts;

namespace {

// Room around the model's download progress for its focus ring.
constexpr int modelProgressRingRoom = 5;

const QString setupPreparingReason =
    QStringLiteral("Onboarding's setup is preparing the speech model. The presets and Prepare Model are available "
                   "again when it ends.");

} // namespace

QWidget *SettingsView::buildSpeechAndModel(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Engine.
    SurfaceCard *engineCard = card(column);
    QVBoxLayout *engineColumn = engineCard->contentLayout();
    // The engine is the user's own program: Quillane finds it, never installs or updates it.
    engineColumn->addWidget(new SectionHeader(
        QStringLiteral("Speech Engine"),
        QStringLiteral("Quillane runs the engine installed on this computer; it never installs one.")));
    auto *engineStatusRow = buttonRow();
    engineStatusRow->addWidget(caption(QStringLiteral("Status"), QuillaneFonts::body()));
    engineStatusRow->addStretch(1);
    auto *enginePill = new StatusPill(QString(), StatusPillTone::neutral);
    enginePill->setObjectName(QStringLiteral("enginePill"));
    engineStatusRow->addWidget(enginePill);
    engineColumn->addLayout(engineStatusRow);
    MetricRow *engine = metricRow(QStringLiteral("Engine"));
    MetricRow *runtime = metricRow(QStringLiteral("Runtime"));
    engineColumn->addWidget(engine);
    engineColumn->addWidget(runtime);
    auto *missing = new QWidget;
    auto *missingColumn = new QVBoxLayout(missing);
    missingColumn->setContentsMargins(0, 0, 0, 0);
    missingColumn->setSpacing(8);
    ThemedLabel *missingText = caption(QString());
    missingText->setObjectName(QStringLiteral("engineMissingText"));
    missingColumn->addWidget(missingText);
    auto *recheckRow = buttonRow();
    auto *recheck = new SettingsFilledButton(QStringLiteral("Re-check"), QuillaneUI::secondary());
    recheck->setObjectName(QStringLiteral("recheckEngine"));
    auto *refreshButton = makeBorderedButton(QStringLiteral("Refresh"));
    recheckRow->addWidget(recheck);
    recheckRow->addWidget(refreshButton);
    recheckRow->addStretch(1);
    missingColumn->addLayout(recheckRow);
    engineColumn->addWidget(missing);
    auto *disclosure = new SettingsDisclosureButton(QStringLiteral("Advanced Settings"));
    disclosure->setObjectName(QStringLiteral("advancedDisclosure"));
    engineColumn->addWidget(disclosure, 0, Qt::AlignLeft);
    auto *advanced = new QWidget;
    advanced->setObjectName(QStringLiteral("advancedSection"));
    auto *advancedColumn = new QVBoxLayout(advanced);
    advancedColumn->setContentsMargins(0, 0, 0, 0);
    advancedColumn->setSpacing(10);
    advancedColumn->addWidget(divider());
    advancedColumn->addWidget(
        new ThemedLabel(QStringLiteral("Advanced"), primaryColor(), QuillaneFonts::system(12, QFont::DemiBold)));
    auto *gemmaToggle = new SettingsCheckBox(QStringLiteral("Enable experimental Gemma testing"));
    gemmaToggle->setObjectName(QStringLiteral("experimentalGemma"));
    advancedColumn->addWidget(gemmaToggle);
    advancedColumn->addWidget(caption(QStringLiteral("This only enables the hidden Gemma test path in Settings. It "
                                                     "does not change the normal onboarding or release defaults.")));
    auto *cliPath = new SettingsTextField(QStringLiteral("whisper-cli path"));
    cliPath->setObjectName(QStringLiteral("whisperCLIPath"));
    advancedColumn->addWidget(cliPath);
    auto *pathBlock = new QWidget;
    auto *pathColumn = new QVBoxLayout(pathBlock);
    pathColumn->setContentsMargins(0, 0, 0, 0);
    pathColumn->setSpacing(2);
    ThemedLabel *pathLabel = caption(QString());
    ThemedLabel *pathValue = new ThemedLabel(QString(), primaryColor(), QuillaneFonts::monospaced(11));
    pathValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathValue->setWordWrap(true);
    pathColumn->addWidget(pathLabel);
    pathColumn->addWidget(pathValue);
    advancedColumn->addWidget(pathBlock);
    ThemedLabel *searchText = caption(QString());
    searchText->setObjectName(QStringLiteral("whisperSearchText"));
    advancedColumn->addWidget(searchText);
    engineColumn->addWidget(advanced);

    connect(recheck, &QPushButton::clicked, this, [this] {
        if (m_appState.settings().selectedSpeechEngine() != SpeechEngineKind::whisper) {
            m_controller.installGemmaRuntimeFromSettings();
        } else if (m_actions.installWhisperCppFromSettings) {
            m_actions.installWhisperCppFromSettings();
        }
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] { m_controller.refreshEnvironmentSnapshot(); });
    connect(disclosure, &QAbstractButton::clicked, this, [this] {
        m_showWhisperAdvanced = !m_showWhisperAdvanced;
        refresh();
    });
    connect(gemmaToggle, &QCheckBox::clicked, this, [this](bool on) {
        updateSettings([on](AppSettings &settings) { settings.enableExperimentalGemmaTesting = on; });
    });
    connect(cliPath, &SettingsTextField::committed, this, [this](const QString &text) {
        updateSettings([text](AppSettings &settings) { settings.whisperCLIPath = text; });
    });

    // Model.
    SurfaceCard *modelCard = card(column);
    QVBoxLayout *modelColumn = modelCard->contentLayout();
    modelColumn->addWidget(
        new SectionHeader(QStringLiteral("Speech Model"),
                          QStringLiteral("Choose the simplest model that gives you the quality you need")));
    auto *presetRow = buttonRow();
    struct PresetButtons {
        OnboardingModelPreset preset;
        SettingsFilledButton *filled;
        QPushButton *bordered;
    };
    auto presetButtons = std::make_shared<std::vector<PresetButtons>>();
    auto makePreset = [&](OnboardingModelPreset preset, const QString &label, QHBoxLayout *row, DynamicColor color) {
        auto *filled = new SettingsFilledButton(label, color);
        // Not chosen, the preset shows as a bordered button in the Gemma colour or the accent.
        auto *bordered = new SettingsBorderedButton(
            label, preset == OnboardingModelPreset::gemmaE2B ? QuillaneUI::tertiary() : QuillaneUI::accent());
        // One of the pair shows at a time: the filled one says it is the chosen preset.
        setAccessibleChoice(filled, AccessibleChoice::option);
        setAccessibleChosen(filled, true);
        setAccessibleChoice(bordered, AccessibleChoice::option);
        setAccessibleWhileShown(filled);
        setAccessibleWhileShown(bordered);
        filled->setObjectName(QStringLiteral("preset_") + toRaw(preset) + QStringLiteral("_selected"));
        bordered->setObjectName(QStringLiteral("preset_") + toRaw(preset));
        row->addWidget(filled);
        row->addWidget(bordered);
        for (QPushButton *button : {static_cast<QPushButton *>(filled), static_cast<QPushButton *>(bordered)}) {
            connect(button, &QPushButton::clicked, this, [this, preset] {
                updateSettings([preset](AppSettings &settings) { applyModelPreset(settings, preset); });
            });
        }
        presetButtons->push_back({preset, filled, bordered});
    };
    for (OnboardingModelPreset preset :
         {OnboardingModelPreset::base, OnboardingModelPreset::medium, OnboardingModelPreset::largeV3}) {
        makePreset(preset, title(preset), presetRow, presetColor(preset));
    }
    presetRow->addStretch(1);
    QWidget *presetGroup = accessibleChoiceGroup(QStringLiteral("Speech Model"), presetRow);
    // A preset can cost a download of gigabytes: the arrows only move along
    // the presets, and Space, Return or a click chooses.
    setChosenByPressOnly(presetGroup);
    modelColumn->addWidget(presetGroup);
    auto *experimental = new QWidget;
    auto *experimentalColumn = new QVBoxLayout(experimental);
    experimentalColumn->setContentsMargins(0, 0, 0, 0);
    experimentalColumn->setSpacing(8);
    experimentalColumn->addWidget(divider());
    experimentalColumn->addWidget(new ThemedLabel(QStringLiteral("Experimental Gemma Testing"), primaryColor(),
                                                  QuillaneFonts::system(12, QFont::DemiBold)));
    experimentalColumn->addWidget(caption(QStringLiteral("This uses the hidden LiteRT-LM helper path. It is for local "
                                                         "testing only and is not part of the normal release flow.")));
    auto *gemmaRow = buttonRow();
    makePreset(OnboardingModelPreset::gemmaE2B, QStringLiteral("Experimental Gemma"), gemmaRow, QuillaneUI::tertiary());
    gemmaRow->addStretch(1);
    experimentalColumn->addLayout(gemmaRow);
    modelColumn->addWidget(experimental);
    MetricRow *selected = metricRow(QStringLiteral("Selected"));
    selected->setObjectName(QStringLiteral("selectedPreset"));
    modelColumn->addWidget(selected);
    ThemedLabel *description = caption(QString());
    description->setObjectName(QStringLiteral("selectedPresetDescription"));
    modelColumn->addWidget(description);
    auto *prepareRow = buttonRow();
    auto *prepare = new SettingsFilledButton(QStringLiteral("Prepare Model"), QuillaneUI::tertiary());
    prepare->setObjectName(QStringLiteral("prepareModel"));
    auto *modelPill = new StatusPill(QString(), StatusPillTone::neutral);
    modelPill->setObjectName(QStringLiteral("modelPill"));
    prepareRow->addWidget(prepare);
    prepareRow->addWidget(modelPill);
    prepareRow->addStretch(1);
    modelColumn->addLayout(prepareRow);
    // Why the presets and "Prepare Model" wait while onboarding's setup
    // prepares its model: one preparation of the speech model at a time.
    ThemedLabel *preparingElsewhere = caption(setupPreparingReason);
    preparingElsewhere->setObjectName(QStringLiteral("preparingElsewhere"));
    modelColumn->addWidget(preparingElsewhere);
    QProgressBar *modelBar = progressBar(QuillaneUI::tertiary(), modelProgressRingRoom);
    modelBar->setObjectName(QStringLiteral("modelProgress"));
    modelBar->setAccessibleName(QStringLiteral("Model download progress"));
    ringWhileFocused(modelBar);
    ThemedLabel *modelProgressText = caption(QString());
    modelProgressText->setObjectName(QStringLiteral("modelProgressText"));
    modelColumn->addWidget(modelBar);
    modelColumn->addWidget(modelProgressText);
    // What the download does is read under the bar that holds the keyboard,
    // and a download in the background comes into sight with the preset the
    // keyboard comes to: the next choice would stop it.
    seeAlongWith(modelBar, modelProgressText);
    for (const PresetButtons &buttons : *presetButtons) {
        seeAlongWith(buttons.filled, modelProgressText);
        seeAlongWith(buttons.bordered, modelProgressText);
    }
    connect(prepare, &QPushButton::clicked, this, [this] {
        if (m_actions.prepareModel) {
            m_actions.prepareModel(true);
        }
    });

    auto progressHeldByKeyboard = std::make_shared<bool>(false);
    auto heldBeforePreparing = std::make_shared<QPointer<QWidget>>();
    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        const EngineCardModel model =
            engineCardModel(settings, m_appState.isWhisperCLIReady(), m_appState.resolvedWhisperCLIPath(),
                            m_appState.isGemmaRuntimeReady(), m_appState.resolvedGemmaModelPath());
        setPill(enginePill,
                model.ready
                    ? StatusPillContent{QStringLiteral("Ready"), StatusPillTone::success, QStringLiteral("checkmark")}
                    : StatusPillContent{QStringLiteral("Not Found"), StatusPillTone::warning,
                                        QStringLiteral("exclamationmark")});
        engine->setValue(model.engine);
        runtime->setValue(model.runtime);
        missing->setVisible(!model.ready);
        // whisper-cli is the user's own build: say where Quillane looks for it.
        missingText->setTextIfChanged(
            model.isWhisper
                ? QStringLiteral("Quillane could not find whisper-cli, its speech engine. Build whisper.cpp "
                                 "and install whisper-cli into ~/.local/bin, or set its path under "
                                 "Advanced Settings, then press Re-check.")
                : QStringLiteral("The Gemma model file was not found. Press Prepare Model below to download "
                                 "it, then press Re-check."));
        disclosure->setOpen(m_showWhisperAdvanced);
        advanced->setVisible(m_showWhisperAdvanced);
        gemmaToggle->setChecked(settings.enableExperimentalGemmaTesting);
        cliPath->setVisible(model.isWhisper);
        cliPath->showText(settings.whisperCLIPath);
        pathBlock->setVisible(!model.resolvedPath.isEmpty());
        pathLabel->setTextIfChanged(model.pathLabel);
        pathValue->setTextIfChanged(model.resolvedPath);
        searchText->setVisible(model.isWhisper);
        if (model.isWhisper) {
            searchText->setTextIfChanged(whisperSearchText(m_appState.whisperCLISearchFolders(), QDir::homePath()));
        }

        for (const PresetButtons &buttons : *presetButtons) {
            const bool isSelected = isSelectedModelPreset(settings, buttons.preset);
            QPushButton *shown = isSelected ? static_cast<QPushButton *>(buttons.filled) : buttons.bordered;
            QPushButton *hidden = isSelected ? buttons.bordered : static_cast<QPushButton *>(buttons.filled);
            shown->setVisible(true);
            // The preset the user just chose keeps the focus in its new look:
            // hidden with the focus, its old look would hand it to the next
            // preset, which the next Space would choose. (Also in a window
            // that is not active: the focus it gives back is its own.)
            if (hidden->window()->focusWidget() == hidden) {
                if (keyboardBroughtFocus(*hidden)) {
                    giveKeyboardFocus(shown);
                } else {
                    shown->setFocus(Qt::OtherFocusReason);
                }
            }
            hidden->setVisible(false);
        }
        experimental->setVisible(settings.enableExperimentalGemmaTesting);
        selected->setValue(selectedModelPresetLabel(settings));
        description->setTextIfChanged(selectedModelPresetDescription(settings));
        const bool preparing = m_appState.isPreparingModel();
        // Onboarding's setup prepares the model of its own choice: one
        // preparation of the speech model at a time.
        const bool setupPreparing = m_appState.onboarding().isEnvironmentBootstrapInProgress && !preparing;
        // The model in use is not switched while it is being prepared:
        // the presets wait, as "Prepare Model" does.
        const bool presetsLocked = preparing || setupPreparing;
        QWidget *focused = prepare->window()->focusWidget();
        bool presetFocused = false;
        for (const PresetButtons &buttons : *presetButtons) {
            presetFocused = presetFocused || focused == buttons.filled || focused == buttons.bordered;
        }
        if (presetsLocked && (focused == prepare || presetFocused || focused == gemmaToggle)) {
            // What a preparation disables, this window's or setup's, would
            // hand the focus to whatever follows it (the sidebar's first
            // tab, once nothing after the presets takes it): the keyboard
            // rests on the download's progress until it ends, ringed if the
            // keyboard brought it to the control, and then goes back there.
            // The same in a window that is not active, which gives the
            // focus it holds once it is.
            *heldBeforePreparing = focused;
            *progressHeldByKeyboard = keyboardBroughtFocus(*focused);
            modelBar->setVisible(true);
            modelBar->setFocusPolicy(Qt::TabFocus);
            if (*progressHeldByKeyboard) {
                giveKeyboardFocus(modelBar);
            } else {
                modelBar->setFocus(Qt::MouseFocusReason);
            }
            // In sight with its line once they are laid out: in a window
            // that is not active, no focus event brings it there.
            QTimer::singleShot(0, modelBar, [modelBar, modelProgressText] {
                if (modelBar->window()->focusWidget() == modelBar) {
                    showInSight(modelBar, {modelProgressText});
                }
            });
        }
        prepare->setText(preparing ? QStringLiteral("Preparing...") : QStringLiteral("Prepare Model"));
        prepare->setEnabled(!presetsLocked);
        preparingElsewhere->setVisible(setupPreparing);
        // A screen reader hears the reason with the control it cannot press.
        const QString lockedReason = setupPreparing ? setupPreparingReason : QString();
        if (prepare->accessibleDescription() != lockedReason) {
            prepare->setAccessibleDescription(lockedReason);
        }
        for (const PresetButtons &buttons : *presetButtons) {
            buttons.filled->setEnabled(!presetsLocked);
            buttons.bordered->setEnabled(!presetsLocked);
            for (QPushButton *button : {static_cast<QPushButton *>(buttons.filled), buttons.bordered}) {
                if (button->accessibleDescription() != lockedReason) {
                    button->setAccessibleDescription(lockedReason);
                }
            }
        }
        // Turned off with the Gemma preset chosen, the switch moves the
        // model to Best: it waits too.
        gemmaToggle->setEnabled(!presetsLocked);
        if (!presetsLocked && modelBar->focusPolicy() != Qt::NoFocus) {
            if (modelBar->window()->focusWidget() == modelBar) {
                QWidget *back = heldBeforePreparing->data();
                // A preset that setup chose or unchose meanwhile is back
                // in its other look.
                for (const PresetButtons &buttons : *presetButtons) {
                    if (back && !back->isVisibleTo(prepare->window())
                        && (back == buttons.filled || back == buttons.bordered)) {
                        back = back == buttons.filled ? static_cast<QWidget *>(buttons.bordered) : buttons.filled;
                    }
                }
                if (!back || !back->isVisibleTo(prepare->window())) {
                    back = prepare;
                }
                if (*progressHeldByKeyboard) {
                    giveKeyboardFocus(back);
                } else {
                    back->setFocus(Qt::MouseFocusReason);
                }
            }
            // Outside a download the bar is no stop of Tab.
            modelBar->setFocusPolicy(Qt::NoFocus);
            *heldBeforePreparing = nullptr;
        }
        setPill(modelPill,
                m_appState.isModelReady() ? StatusPillContent{QStringLiteral("Model Ready"), StatusPillTone::success,
                                                              QStringLiteral("checkmark")}
                                          : StatusPillContent{QStringLiteral("Model Missing"), StatusPillTone::warning,
                                                              QStringLiteral("exclamationmark")});
        // A download the warm-up makes of a missing model shows here too,
        // where the model is chosen, until a preparation takes it over; its
        // failure is told in the same place. Setup's preparation shows as
        // setup shows it: one download, one figure, in either window.
        const std::optional<QString> background =
            presetsLocked ? std::nullopt : m_appState.backgroundModelDownloadStatusText();
        const std::optional<QString> backgroundError =
            presetsLocked || background ? std::nullopt : m_appState.backgroundModelDownloadError();
        const bool progressAppears = (presetsLocked || background || backgroundError) && modelProgressText->isHidden();
        modelBar->setVisible(presetsLocked || background);
        modelProgressText->setVisible(presetsLocked || background || backgroundError);
        // The download a choice started comes into sight with the preset
        // the keyboard chose it with.
        if (progressAppears && presetFocused && !presetsLocked) {
            showInSight(focused, {modelBar, modelProgressText});
        }
        const OnboardingState &onboarding = m_appState.onboarding();
        setProgress(modelBar,
                    preparing            ? m_appState.modelDownloadFraction()
                        : setupPreparing ? std::optional<double>(std::clamp(onboarding.environmentProgress, 0.05, 1.0))
                                         : m_appState.backgroundModelDownloadFraction());
        modelProgressText->setTextIfChanged(
            preparing            ? m_appState.modelDownloadStatusText().value_or(QStringLiteral("Downloading model..."))
                : setupPreparing ? onboarding.statusMessage.value_or(QStringLiteral("Preparing core components..."))
                                 : background.value_or(backgroundError.value_or(QString())));
        // The bus carries the bar's value as a number only: a screen reader
        // reads what the download does from its description.
        if (modelBar->accessibleDescription() != modelProgressText->text()) {
            modelBar->setAccessibleDescription(modelProgressText->text());
        }
    });
    return root;
}

} // namespace quillane::ui
