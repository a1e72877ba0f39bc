#pragma once

// The whole content of the onboarding window: the navigation rail, the top
// bar, the stage of the current screen with the progress bar and the status
// banner. It owns no onboarding data: it redraws from `AppState` and acts
// through the controller's onboarding coordinator. Its only state is the
// screen shown.

#include "app/AppController.h"
#include "ui/onboarding/OnboardingBlocks.h"

#include <QPointer>
#include <QWidget>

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

    OnboardingView(AppController &controller, bool dark, QWidget *parent = nullptr);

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
    QString microphoneTaskStateText() const;

    // Where the practice dictation is typed: kept across redraws with its text
    // and focus, emptied when a practice starts.
    QPlainTextEdit *practiceField() const { return m_practiceField; }

    // Each showing starts again at the welcome screen.
    void resetForShowing();
    bool isDark() const { return m_blocks.dark(); }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setScreenIndex(int index);
    void stateChanged();
    void rebuild();
    void rebuildRail();
    QWidget *buildStage();
    QWidget *welcomeStage();
    QWidget *typingContextStage();
    QWidget *workStyleStage();
    QWidget *microphoneStage();
    QWidget *accessibilityStage();
    QWidget *setupStage();
    QWidget *readyStage();
    QWidget *navigationRow(QPushButton *forward);
    QWidget *statusBanner() const;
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
    bool m_rebuildQueued = false;
    bool m_scrollToTopOnRebuild = false;

    QWidget *m_card = nullptr;
    QVBoxLayout *m_railItems = nullptr;
    QLabel *m_railStatusTitle = nullptr;
    QLabel *m_railStatusText = nullptr;
    QLabel *m_stepCounter = nullptr;
    QPushButton *m_helpButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPlainTextEdit *m_practiceField = nullptr;
};

} // namespace quillane::ui::onboarding
