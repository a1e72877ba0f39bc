#pragma once

// The panel that opens under the tray icon: setup or dictation status, the
// statistics, permission and update cards, the record button, the last
// transcript and the footer with dashboard, refresh, settings and quit. It
// keeps no state of its own: it redraws from the application state, and
// while it is hidden it only notes that it must redraw when shown.

#include "ui/menubar/MenuBarPopoverModel.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;

namespace quillane {
class AppState;
}

namespace quillane::ui {

class MenuBarPopoverActions;
class ProminentButton;
class StatusPill;
class SurfaceCard;
class SymbolButton;
class ThemedLabel;
class MetricRow;
class DashboardButton;

class MenuBarPopover : public QWidget {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 388;
    static constexpr int transcriptMaxLines = 4;
    static constexpr int untypedMaxLines = 2;

    MenuBarPopover(AppState &appState, MenuBarPopoverActions &actions, QWidget *parent = nullptr);
    ~MenuBarPopover() override;

    // Opens the popover next to the tray icon, or near `pointer` when the
    // icon's place is unknown (an empty rectangle).
    void popupAt(const QRect &iconGeometry, const QPoint &pointer);
    // Where a popover of `size` goes: centred under the anchor (above it when
    // there is no room below), kept inside `screen`.
    static QPoint popoverPosition(const QSize &size, const QRect &iconGeometry, const QPoint &pointer,
                                  const QRect &screen);

    // Redraws from the state now (tests call it while hidden).
    void refresh();
    const MenuBarPopoverModel &model() const { return m_model; }

    void handlePrimaryAction();
    // Shows the window with this exact title in front and asks for the
    // focus, 100 ms later (once the window that was just asked to open
    // exists). Only for a window that was already on screen: one shown anew
    // gets the focus from the window manager as it is mapped, and a late
    // request (a raise included, which xfwm4 answers with the focus) may
    // come after the user has clicked into another window.
    static void bringWindowToFront(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildSetupExperience();
    QWidget *buildDictationExperience();
    QWidget *buildFooter();
    void scheduleRefresh();
    // Gives the panel the height its shown cards need at its fixed width.
    void fitHeightToContent();
    void openScene(const QString &identifier, const QString &title);
    void presentOnboardingHandOver();

    AppState &m_appState;
    MenuBarPopoverActions &m_actions;
    MenuBarPopoverModel m_model;
    bool m_stale = true;

    QWidget *m_setup = nullptr;
    ThemedLabel *m_setupTitle = nullptr;
    ThemedLabel *m_setupCaption = nullptr;
    ThemedLabel *m_setupText = nullptr;
    ProminentButton *m_setupButton = nullptr;
    SurfaceCard *m_setupErrorCard = nullptr;
    ThemedLabel *m_setupErrorText = nullptr;
    QPushButton *m_setupDiscardButton = nullptr;

    QWidget *m_dictation = nullptr;
    StatusPill *m_statusPill = nullptr;
    MetricRow *m_wordsRow = nullptr;
    MetricRow *m_confidenceRow = nullptr;
    MetricRow *m_shortcutRow = nullptr;
    SurfaceCard *m_onboardingCard = nullptr;
    SurfaceCard *m_permissionCard = nullptr;
    SurfaceCard *m_updateCard = nullptr;
    ThemedLabel *m_updateTitle = nullptr;
    ThemedLabel *m_updateMessage = nullptr;
    QPushButton *m_updateButton = nullptr;
    SymbolButton *m_recordButton = nullptr;
    SurfaceCard *m_transcriptCard = nullptr;
    ThemedLabel *m_transcriptText = nullptr;
    SurfaceCard *m_untypedCard = nullptr;
    ThemedLabel *m_untypedTitle = nullptr;
    struct UntypedRow {
        QWidget *row = nullptr;
        ThemedLabel *text = nullptr;
        QPushButton *copy = nullptr;
    };
    std::vector<UntypedRow> m_untypedRows;
    SurfaceCard *m_errorCard = nullptr;
    ThemedLabel *m_errorText = nullptr;
    QPushButton *m_discardButton = nullptr;
};

} // namespace quillane::ui
