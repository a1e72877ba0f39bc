#pragma once

// The whole content of the onboarding window: the navigation rail, the top
// bar, the stage of the current screen with the progress bar and the status
// banner. It owns no onboarding data: it shows `AppState` and acts through the
// controller's onboarding coordinator. Its only state is the screen shown.
//
// A stage is built when the screen or its structure changes (a button comes
// or goes, a choice is made); progress, percentages, status texts and the
// banner change their own widgets in place, so a click made while a download
// reports progress lands on the button it was aimed at.

#include "app/AppController.h"
#include "ui/kit/FocusPlace.h"
#include "ui/onboarding/OnboardingBlocks.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillane::ui::onboarding {

class OnboardingView : public QWidget {
    Q_OBJECT

public:
    enum class RailSection { welcome, permissions, setup, ready };

    static constexpr int totalScreens = 7;
    static constexpr int highestUnlockedScreen = totalScreens - 1;
    static constexpr int stageContentTopPadding = 44;

    // In the colour scheme in force (QuillaneTheme), following its changes.
    explicit OnboardingView(AppController &controller, QWidget *parent = nullptr);

    int screenIndex() const { return m_screenIndex; }
    void goToNextScreen();
    void goToPreviousScreen();
    void navigateTo(RailSection section);
    RailSection activeRailSection() const;
    bool isSystemReady() const;
    QString systemStatusMessage() const;
    QString setupFooterMessage() const;
    void showCurrentStepHelp();
    QString helpText() const;

    // Derived texts of the stages.
    QString recommendationSummary() const;
    QString guidedPracticeSummary() const;
    double setupProgressValue() const;
    QString setupPrimaryStatus() const;
    // The model setup has chosen is the one the settings name, and it is there.
    bool isSelectedModelReady() const;
    // Settings' "Prepare Model" runs while setup does not: setup's presets
    // and "Prepare Quillane" wait, and its progress shows that download.
    bool isSettingsPreparing() const;
    QString microphoneTaskStateText() const;
    // The practice has been stopped and its words are being transcribed.
    bool isTranscribingPractice() const;

    // Where the practice dictation is typed: kept across redraws with its text
    // and focus, emptied when a practice starts.
    QPlainTextEdit *practiceField() const { return m_practiceField; }

    // Each showing starts again at the welcome screen.
    void resetForShowing();
    bool isDark() const { return m_blocks.dark(); }
    // The error of the last grammar-model download from any window, until the next one starts.
    std::optional<QString> grammarDownloadError() const { return m_grammarDownloadError; }
    // How many times the current screen's stage has been built (for tests of in-place updates).
    int stageBuilds() const { return m_stageBuilds; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setScreenIndex(int index);
    // Takes a screen's help text out of the status when the screen goes.
    void forgetStepHelp();
    void stateChanged();
    void buildFrame();
    void updateFrame();
    // While setup runs no control can be used; the setup's progress, where
    // the stage shows it, holds the focus.
    void lockCard();
    void releaseCard();
    void styleRailItem(QPushButton *item, bool active) const;
    // Builds the stage again (after the current event) when its structure changed, else updates it in place.
    void refresh();
    void scheduleRebuild();
    void rebuildStage();
    // Focuses the first control of the stage shown (or its way on).
    void focusStageStart();
    void updateBanner();
    void applyScheme(ColorScheme scheme);
    void grammarDownloadEnded();
    // What decides the widgets of the current stage; the values that change in place are left out.
    QString structureKey() const;
    QWidget *buildStage();
    QWidget *welcomeStage();
    QWidget *typingContextStage();
    QWidget *workStyleStage();
    QWidget *microphoneStage();
    QWidget *accessibilityStage();
    QWidget *setupStage();
    QWidget *readyStage();
    QWidget *navigationRow(QPushButton *forward);
    // The banner's text and accent, none when no banner shows.
    std::optional<std::pair<QString, QColor>> statusBanner() const;
    void changeProfile(const std::function<void(OnboardingProfile &)> &change);
    OnboardingCoordinator *coordinator() const;
    const AppState &appState() const { return m_appState; }

    QPointer<AppController> m_controller;
    AppState &m_appState;
    OnboardingBlocks m_blocks;
    int m_screenIndex = 0;
    // What the automatic advances compare against.
    bool m_lastBootstrapInProgress = false;
    bool m_lastAccessibilityAuthorized = false;
    bool m_lastTestRecordingInProgress = false;
    bool m_lastPreparingGrammarModel = false;
    bool m_rebuildQueued = false;
    bool m_scrollToTopOnRebuild = false;
    QString m_builtKey;
    int m_builtScreen = -1;
    int m_stageBuilds = 0;
    // Where the keyboard was when setup locked the card, and on which screen.
    FocusPlace m_focusBeforeLock;
    int m_lockedOnScreen = -1;
    // What the lock disabled, and the control that holds the focus meanwhile.
    std::vector<QPointer<QWidget>> m_lockedParts;
    QPointer<QWidget> m_lockKeeper;
    // Where the keyboard was when a preparation in Settings disabled the
    // control it was on; setup's progress holds it meanwhile.
    FocusPlace m_focusBeforeSettingsPreparation;
    std::optional<QString> m_grammarDownloadError;
    // Why the last "Prepare Quillane" failed, where the onboarding state
    // forgot it because the engine and the model already in place count
    // ready: setup still lacks the model chosen on it, and goes on telling
    // why until that model is ready or setup runs again.
    std::optional<QString> m_setupFailure;
    // Widgets of the built stage that follow the state in place.
    std::vector<std::function<void()>> m_stageUpdates;

    QHBoxLayout *m_cardRow = nullptr;
    QWidget *m_card = nullptr;
    std::vector<QPushButton *> m_railButtons;
    QLabel *m_railStatusTitle = nullptr;
    QLabel *m_railStatusText = nullptr;
    QLabel *m_stepCounter = nullptr;
    QPushButton *m_helpButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QScrollArea *m_scroll = nullptr;
    InfoBanner *m_banner = nullptr;
    QWidget *m_footerHolder = nullptr;
    // The row of buttons the stage being built puts under the scrolled part.
    QWidget *m_stageFooter = nullptr;
    QPlainTextEdit *m_practiceField = nullptr;
};

} // namespace quillane::ui::onboarding
