/*
 * Declares a label whose text, tone and icon are replaced together through setContent(), so that
 * measuring and painting work from the same three values.
 */
#pragma once

// A capsule label: an optional symbol and one line of text on a tone colour.

#include "ui/kit/QuillaneUI.h"

#include <QWidget>

namespace quillane::ui {

// A new tone needs its own case in backgroundColor(), or its pill gets an invalid colour.
enum class StatusPillTone { neutral, success, warning, danger, recording };

class StatusPill : public QWidget {
    Q_OBJECT

public:
    StatusPill(QString text, StatusPillTone tone, QString icon = {}, QWidget *parent = nullptr);

    void setContent(const QString &text, StatusPillTone tone, const QString &icon);
    QString text() const { return m_text; }
    StatusPillTone tone() const { return m_tone; }
    QString icon() const { return m_icon; }

    static QColor backgroundColor(StatusPillTone tone, ColorScheme scheme);
    static QColor foregroundColor(StatusPillTone tone, ColorScheme scheme);

    QSize sizeHint() const override;
    // Equal to the hint, so a layout does not squeeze the text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    StatusPillTone m_tone;
    QString m_icon;
};

} // namespace quillane::ui
