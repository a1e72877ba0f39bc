#pragma once

// The overlay window and the rules that drive it: which mode applies (idle bar
// or pill, recording, processing, one of the two cards), the window's size for
// that mode, the screen it goes on and where on it. The window floats above
// everything and is shown without activation, so the application the user
// types into keeps the keyboard; only while the unknown-word card is up may it
// take the keyboard, when the user clicks into its field.

#include "app/AppState.h"
#include "core/ServiceInterfaces.h"
#include "platform/x11/ScreenLockMonitor.h"
#include "ui/overlay/OverlayPlacement.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillane::ui {

class DesktopRecordingOverlayView;

// The frameless, non-activating tool window that hosts the view.
class RecordingOverlayPanel : public QWidget {
    Q_OBJECT

public:
    explicit RecordingOverlayPanel(QWidget *parent = nullptr);

    // Whether the window may take the keyboard (only for typing in the
    // unknown-word card). Giving it up hands the keyboard back to the window
    // that had it, when the panel still holds it.
    void setAcceptsKeyboard(bool accepts);
    bool acceptsKeyboard() const { return m_acceptsKeyboard; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_acceptsKeyboard = false;
    // The window that had the keyboard before the panel took it.
    quint32 m_keyboardReturnsTo = 0;
};

// Where the screens are; the desktop's own by default, fakes in tests.
struct OverlayScreenSource {
    std::function<std::vector<OverlayScreen>()> screens;
    std::function<QPoint()> pointer;
    std::function<std::optional<int>()> primaryScreen;
    // Calls `changed` whenever a screen comes, goes or changes its size or
    // work area, for as long as `context` lives. May be left unset.
    std::function<void(QObject *context, std::function<void()> changed)> watch;

    static OverlayScreenSource desktop();
};

class RecordingOverlayPresenter final : public QObject, public RecordingOverlayPresenting {
    Q_OBJECT

public:
    explicit RecordingOverlayPresenter(AppState &appState, OverlayScreenSource screens = OverlayScreenSource::desktop(),
                                       QObject *parent = nullptr);
    RecordingOverlayPresenter(AppState &appState, OverlayScreenSource screens, x11::ScreenLockSource lock,
                              QObject *parent = nullptr);
    ~RecordingOverlayPresenter() override;

    // Tests place at once instead of animating.
    static void setAnimationsEnabled(bool enabled);

    void setStopAction(std::function<void()> action) override;
    void setGrammarActions(std::function<void()> onApply, std::function<void()> onSkip,
                           std::function<void(bool)> onSetAutoApply) override;
    void setUnknownWordActions(std::function<void()> onAddMapping, std::function<void()> onSkip,
                               std::function<void()> onNeverAsk,
                               std::function<void(QString)> onReplacementTextChanged) override;
    void show() override;
    void hide() override;
    void teardown() override;
    void setRecordingActive(bool active) override;
    void setGrammarSuggestionActive(bool active) override;
    void setUnknownWordPromptActive(bool active) override;
    void setVisible(bool visible) override;
    void prepareForTextInsertion() override;

    OverlayMode overlayMode() const { return m_overlayMode; }
    bool isHovered() const { return m_isHovered; }
    RecordingOverlayPanel *panel() const { return m_panel; }
    DesktopRecordingOverlayView *view() const;
    // The frame the panel was last given (its end value while animating).
    std::optional<QRect> panelFrame() const { return m_panelFrame; }
    bool isPanelShown() const;
    // Whether the desktop blended translucent windows when last looked at (on
    // creating the panel and on each bringing it to the front); without, the
    // panel is cut to the face it shows.
    bool isComposited() const { return m_composited; }

    // Locked as last looked at: nothing of the overlay is mapped meanwhile.
    bool isScreenLocked() const { return m_locked; }

    bool shouldDisplayOverlay() const;
    OverlayMode resolvedMode(bool isRecording) const;
    // The view's hover report.
    void handleHoverChanged(bool hovered);

private:
    void ensurePanel();
    void applyOverlayMode(bool animated);
    void orderFront();
    void orderOut();
    bool isRecordingNow() const;
    void followCompositing();
    void applyWindowShape();
    void setCardActive(bool active);
    bool screenLocked();
    void followLock();
    void expireCardShownWhileLocked();
    void followScreens();

    AppState &m_appState;
    OverlayScreenSource m_screens;
    x11::ScreenLockSource m_lock;
    bool m_locked = false;
    bool m_screensChangePending = false;
    std::function<void()> m_stopAction;
    std::function<void()> m_applyGrammarAction;
    std::function<void()> m_skipGrammarAction;
    std::function<void(bool)> m_setAutoApplyGrammarAction;
    std::function<void()> m_addUnknownWordMappingAction;
    std::function<void()> m_skipUnknownWordAction;
    std::function<void()> m_neverAskUnknownWordAction;
    std::function<void(QString)> m_setUnknownWordReplacementTextAction;
    OverlayMode m_overlayMode = OverlayMode::minimized;
    bool m_isHovered = false;
    bool m_composited = true;
    QPointer<RecordingOverlayPanel> m_panel;
    QPointer<DesktopRecordingOverlayView> m_view;
    std::optional<QRect> m_panelFrame;
    QVariantAnimation m_frameAnimation;
};

} // namespace quillane::ui
