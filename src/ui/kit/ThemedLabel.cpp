/*
 * Keeps a label's colour in step with the scheme by asking a stored function for it again at each
 * change. The constructor, setColorSource() and the schemeChanged signal all lead to
 * refreshColor(), which writes the palette.
 */
#include "ui/kit/ThemedLabel.h"

#include "ui/kit/QuillaneTheme.h"

namespace quillane::ui {

ThemedLabel::ThemedLabel(const QString &text, ColorSource color, const QFont &font, QWidget *parent)
    : QLabel(parent)
    , m_color(std::move(color))
{
    // Set before the text, so markup in it is shown as typed.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    refreshColor();
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { refreshColor(); });
}

void ThemedLabel::setColorSource(ColorSource color)
{
    m_color = std::move(color);
    refreshColor();
}

void ThemedLabel::setTextIfChanged(const QString &text)
{
    if (this->text() != text) {
        setText(text);
    }
}

void ThemedLabel::refreshColor()
{
    // Calling an empty std::function would throw; without a source the palette stays as it is.
    if (!m_color) {
        return;
    }
    QPalette palette = this->palette();
    const QColor color = readableText(m_color(), QuillaneTheme::instance().scheme());
    // An unchanged colour skips setPalette() and the palette change event it can set off.
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color) {
        return;
    }
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

} // namespace quillane::ui
