#pragma once

// A label whose text colour comes from the palette and follows every change of
// colour scheme. Plain text unless told otherwise: most texts come from outside.

#include <QColor>
#include <QLabel>

#include <functional>

namespace quillane::ui {

class ThemedLabel : public QLabel {
    Q_OBJECT

public:
    using ColorSource = std::function<QColor()>;

    ThemedLabel(const QString &text, ColorSource color, const QFont &font, QWidget *parent = nullptr);

    void setColorSource(ColorSource color);
    // Sets the text only when it differs (keeps a selection alive).
    void setTextIfChanged(const QString &text);

private:
    void refreshColor();

    ColorSource m_color;
};

} // namespace quillane::ui
