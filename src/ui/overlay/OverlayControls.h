#pragma once

// The painted controls of the overlay's cards: the capsule buttons (primary on
// the accent colour, secondary on the soft neutral one), the auto-apply switch
// and the box that shows a diffed text as plain text with its marks.

#include "models/Shortcuts.h"
#include "ui/overlay/GrammarDiffBuilder.h"

#include <QAbstractButton>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace quillane::ui {

// The overlay's colour scheme decisions: white tints on dark, palette text on light.
bool overlayIsDark();
QColor overlayPrimaryText();
QColor overlayMutedText();
// The soft shadow of pills and cards: black at 0.3 on dark, warm brown at 0.16 on light.
QColor overlayShadowColor();
// A rounded rect's blurred shadow, approximated by stacked translucent outlines.
void paintSoftShadow(QPainter &painter, const QRectF &shape, double radius, double blur, QPointF offset,
                     const QColor &color);
// The rounded system font in device-independent pixels.
QFont overlayFont(int pixelSize, QFont::Weight weight);
QFont overlayLabelFont(); // 10, bold, monospaced, spaced

// "Press <shortcut> to record", the idle pill's hint.
QString idleShortcutHint(const HotkeyShortcut &shortcut);
// The idle pill, expanded: padding 12, the 22 badge, spacing 8, the text
// column, padding 12 (the language notice's chip takes 38 of the column). It
// is 248 wide, or wider where the hint for the user's own shortcut needs it in
// the hint's font: the hint is never cut, whatever the shortcut. The idle
// frame and the panel of the idle modes have the same width.
int idlePillWidth(const HotkeyShortcut &shortcut);
// The text column of the expanded pill, with or without the notice's chip.
double idleTextColumnWidth(const HotkeyShortcut &shortcut, bool withChip);

class CapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { primary, secondary };

    CapsuleButton(Kind kind, const QString &text, QWidget *parent = nullptr);

    // Shows a spinner before the text and ignores presses.
    void setBusy(bool busy, const QString &busyText);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    QString m_idleText;
    bool m_busy = false;
};

class SwitchToggle : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchToggle(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A diffed text wrapped at the box width, never more than `maxLines` lines
// (the rest is cut off with an ellipsis); always plain text.
class DiffTextView : public QWidget {
    Q_OBJECT

public:
    DiffTextView(int maxLines, const QFont &font, QWidget *parent = nullptr);

    void setDiffText(const GrammarDiffText &text);
    const GrammarDiffText &diffText() const { return m_text; }
    // Lines drawn at the current width.
    int visibleLineCount() const;
    bool isTruncated() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        int lines = 0;
        bool truncated = false;
    };
    Layout measure(int width) const;

    int m_maxLines;
    GrammarDiffText m_text;
    // The laid-out lines as last painted; shaping the texts is most of a
    // frame's cost, so it is redone only when the text, width or scheme change.
    struct PaintedLayout {
        std::unique_ptr<QTextLayout> layout;
        int width = -1;
        bool dark = false;
        double height = 0;
    };
    PaintedLayout m_painted;
};

} // namespace quillane::ui
