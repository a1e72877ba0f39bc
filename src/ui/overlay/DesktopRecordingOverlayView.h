#pragma once

// The content of the overlay window: one face at a time, chosen from AppState.
// The idle pill (a small bar that grows into the shortcut hint on hover, or
// shows the language notice), the recording capsule (level meter and stop
// button), the processing capsule (activity bars and status text), or one of
// the two cards. The idle pill's growth follows a spring; a change of face
// cross-fades on another (a card also grows from 0.96 of its size, anchored
// at its bottom centre), and the notice's language chip fades in and out
// growing from 0.92. Nothing is animated, and no timer runs, while nothing
// moves.

#include "app/AppState.h"

#include <QPainterPath>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

namespace quillane::ui {

class CompactProcessingActivityIndicator;
class CompactRecordingLevelIndicator;
class GrammarSuggestionCard;
class UnknownWordPromptCard;

struct OverlayViewActions {
    std::function<void(bool)> onHoverChanged;
    std::function<void()> onStopRecording;
    std::function<void()> onApplyGrammar;
    std::function<void()> onSkipGrammar;
    std::function<void(bool)> onSetAutoApplyGrammar;
    std::function<void()> onAddUnknownWordMapping;
    std::function<void()> onSkipUnknownWord;
    std::function<void()> onNeverAskUnknownWord;
    std::function<void(QString)> onUnknownWordReplacementChanged;
};

enum class OverlayFace { idle, recording, processing, grammarSuggestion, unknownWordPrompt };

// What the view shows for a state; pure.
OverlayFace overlayFace(const AppState &state);
QSize overlayFrameSize(const AppState &state);
int overlayPhase(const AppState &state);
// The processing capsule's line: "Waiting for <application>…" while the
// words wait on the application that is to get them.
QString processingText(const AppState &state);
// "Press <shortcut> to record", or the language notice's name.
QString overlayPrimaryHintText(const AppState &state);

class DesktopRecordingOverlayView : public QWidget {
    Q_OBJECT

public:
    DesktopRecordingOverlayView(AppState &appState, OverlayViewActions actions, QWidget *parent = nullptr);
    ~DesktopRecordingOverlayView() override;

    // Tests switch the springs off to see end states at once.
    static void setAnimationsEnabled(bool enabled);

    OverlayFace face() const { return m_face; }
    bool isHovered() const { return m_isHovered; }
    // The idle pill's expansion, 0 (bar) to 1 (pill).
    double expansion() const { return m_expansion; }
    // The idle pill's hover report; ignored while recording, processing with
    // the indicator, or a card is up, and when unchanged.
    void setHover(bool hovered);
    // The idle pill's visible rectangle and its hover area, in view coordinates.
    QRectF idlePillRect() const;
    QRectF idleHoverArea() const;
    // The expanded pill's texts as drawn: the primary line is cut with an
    // ellipsis only where it does not fit its column.
    struct IdleHintLayout {
        double columnWidth = 0;
        QFont captionFont;
        QFont primaryFont;
        QString caption;
        QString primary;
    };
    IdleHintLayout idleHintLayout() const;
    bool isAnimating() const;

    // The change of face under way (tests step it by hand) and how far it
    // is, 0 (the old face) to 1 (the new one, and at rest).
    QAbstractAnimation *faceTransition() { return &m_faceAnimation; }
    double faceProgress() const { return m_faceProgress; }
    // The language chip: 0 gone, 1 shown.
    QAbstractAnimation *chipTransition() { return &m_chipAnimation; }
    double chipProgress() const { return m_chipProgress; }

    // Without a compositing manager the window is cut to visibleShape() and
    // every pixel inside it is painted opaque. With one or without, the
    // window takes the pointer only inside visibleShape(), so the collapsed
    // bar is its own hover area.
    void setOpaqueFallback(bool opaque);
    bool opaqueFallback() const { return m_opaqueFallback; }
    // The outline of what the current face draws (shadows left out), in view coordinates.
    QPainterPath visibleShape() const;

    GrammarSuggestionCard *grammarCard() const { return m_grammarCard; }
    UnknownWordPromptCard *unknownWordCard() const { return m_unknownWordCard; }
    CompactRecordingLevelIndicator *levelIndicator() const { return m_levelIndicator; }
    CompactProcessingActivityIndicator *activityIndicator() const { return m_activityIndicator; }
    QWidget *stopButton() const { return m_stopButton; }

Q_SIGNALS:
    // The unknown-word card's field was clicked.
    void keyboardWanted();
    // visibleShape() may have changed (face, expansion or size).
    void visibleShapeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refresh();
    void layoutFaces();
    void animateExpansionTo(double target);
    void beginFaceTransition();
    void setFaceProgress(double progress);
    void finishFaceTransition();
    std::vector<QWidget *> faceWidgets(OverlayFace face) const;
    void followNoticeChip();
    void paintChip(QPainter &painter, const QRectF &column, const QRectF &pill, double e);
    double targetExpansion() const;
    QRectF faceRect(QSize size) const;
    QRectF capsuleRect() const;
    void paintIdlePill(QPainter &painter);
    void paintCapsule(QPainter &painter, const QRectF &shape);

    AppState &m_appState;
    OverlayViewActions m_actions;
    OverlayFace m_face = OverlayFace::idle;
    bool m_isHovered = false;
    double m_expansion = 0;
    bool m_opaqueFallback = false;
    QVariantAnimation m_expansionAnimation;
    QVariantAnimation m_faceAnimation;
    double m_faceProgress = 1;
    // The face that goes, as it last looked, faded out over the new one.
    QPixmap m_leavingFace;
    bool m_leavingFaceIsCard = false;
    QVariantAnimation m_chipAnimation;
    double m_chipProgress = 0;
    // The chip's text, kept while the chip fades out after the notice ended.
    QString m_chipLabel;
    CompactRecordingLevelIndicator *m_levelIndicator;
    QWidget *m_stopButton;
    CompactProcessingActivityIndicator *m_activityIndicator;
    QWidget *m_processingText;
    GrammarSuggestionCard *m_grammarCard;
    UnknownWordPromptCard *m_unknownWordCard;
};

} // namespace quillane::ui
