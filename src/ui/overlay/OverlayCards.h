#pragma once

// The two cards the overlay shows after a dictation: the grammar suggestion
// (transcript and rewrite with their changed words marked, the auto-apply
// switch, Skip and Apply) and the unknown-word prompt (the word, its passage,
// a field for the correct form, Skip, Never Ask and Add Mapping). Both are
// drawn from AppState and decide nothing: their controls call the actions
// handed in, and the only state they write is their hover flag.

#include "app/AppState.h"
#include "ui/overlay/OverlayControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QWidget>

#include <functional>

namespace quillane::ui {

class DiffTextView;
class SwitchToggle;

// The rounded card background every card shares (fill, border, shadow).
class OverlayCardBase : public QWidget {
    Q_OBJECT

public:
    explicit OverlayCardBase(QWidget *parent = nullptr);

    // The painted card outline (without its shadow), in the card's coordinates.
    QPainterPath cardShape() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

struct GrammarCardActions {
    std::function<void()> onApply;
    std::function<void()> onSkip;
    std::function<void(bool)> onSetAutoApply;
};

class GrammarSuggestionCard : public OverlayCardBase {
    Q_OBJECT

public:
    GrammarSuggestionCard(AppState &appState, GrammarCardActions actions, QWidget *parent = nullptr);

    // Redraws from the state.
    void refresh();

    DiffTextView *transcriptText() const { return m_transcript; }
    DiffTextView *correctionText() const { return m_correction; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);
    void applyColors();

    AppState &m_appState;
    GrammarCardActions m_actions;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_transcriptLabel;
    QLabel *m_correctionLabel;
    QLabel *m_caption;
    DiffTextView *m_transcript;
    DiffTextView *m_correction;
    SwitchToggle *m_autoApply;
    CapsuleButton *m_skip;
    CapsuleButton *m_apply;
};

struct UnknownWordCardActions {
    std::function<void()> onAddMapping;
    std::function<void()> onSkip;
    std::function<void()> onNeverAsk;
    std::function<void(QString)> onReplacementChanged;
};

class UnknownWordPromptCard : public OverlayCardBase {
    Q_OBJECT

public:
    UnknownWordPromptCard(AppState &appState, UnknownWordCardActions actions, QWidget *parent = nullptr);

    void refresh();

    QLineEdit *field() const { return m_field; }
    QLabel *wordLabel() const { return m_word; }
    QLabel *passageLabel() const { return m_passage; }
    QLabel *refusalLabel() const { return m_refusal; }

Q_SIGNALS:
    // The field was clicked: the window must take the keyboard for typing.
    void fieldWantsKeyboard();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovering(bool hovering);
    void applyColors();

    AppState &m_appState;
    UnknownWordCardActions m_actions;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_detectedLabel;
    QLabel *m_word;
    QLabel *m_passage;
    QLabel *m_fieldLabel;
    QLineEdit *m_field;
    QLabel *m_refusal;
    CapsuleButton *m_skip;
    CapsuleButton *m_neverAsk;
    CapsuleButton *m_add;
};

} // namespace quillane::ui
