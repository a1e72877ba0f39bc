#pragma once

// Contrast read off the pictures of widgets, as a person sees them.

#include "ui/kit/QuillaneUI.h"

#include <QAbstractButton>
#include <QHash>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <string>

namespace quillane::ui::pictures {

// How a picture's text reads: the contrast between its most common colour
// (the background) and the pixel farthest from it (the ink at the heart of
// a stroke).
inline double inkContrast(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            ++counts[rgb.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = -1;
    for (auto at = counts.cbegin(); at != counts.cend(); ++at) {
        if (at.value() > most) {
            most = at.value();
            background = at.key();
        }
    }
    double best = 1;
    for (auto at = counts.cbegin(); at != counts.cend(); ++at) {
        best = std::max(best, contrastRatio(QColor(at.key()), QColor(background)));
    }
    return best;
}

// The part of a window's picture where `part` lies.
inline QImage pictureOf(QWidget *part)
{
    QWidget *window = part->window();
    return window->grab(QRect(part->mapTo(window, QPoint(0, 0)), part->size())).toImage();
}

// The text a control shows, as a person reads it: a button's or a label's
// own text, or the name of a widget that paints its text itself (a status
// pill). Empty for widgets that show no text of their own.
inline QString shownText(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        return button->text();
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        return label->pixmap().isNull() ? label->text() : QString();
    }
    if (widget->inherits("quillane::ui::StatusPill")) {
        return widget->accessibleName();
    }
    return {};
}

// Every text of `window` that reads below `ratio` : 1 on the window's
// picture, as "text (ratio)". Only what is on screen counts: controls
// scrolled out of view or disabled (which need not read) are passed over,
// and so are the symbol font's glyphs (drawings, not words).
inline QStringList unreadableTextList(QWidget *window, double ratio = 4.5)
{
    const QImage whole = window->grab().toImage();
    QStringList faults;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        const QString text = shownText(widget).simplified();
        const bool symbolGlyphs = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.isSpace() || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF);
        });
        if (text.isEmpty() || !widget->isVisibleTo(window) || !widget->isEnabled() || symbolGlyphs) {
            continue;
        }
        const QRect shown = widget->visibleRegion().boundingRect();
        if (shown.width() < 4 || shown.height() < 4) {
            continue;
        }
        const QRect inWindow(widget->mapTo(window, shown.topLeft()), shown.size());
        const double measured = inkContrast(whole.copy(inWindow.intersected(window->rect())));
        if (measured < ratio) {
            faults << QStringLiteral("%1 (%2)").arg(text.left(40), QString::number(measured, 'f', 2));
        }
    }
    return faults;
}

inline std::string unreadableTexts(QWidget *window, double ratio = 4.5)
{
    return unreadableTextList(window, ratio).join(QStringLiteral("; ")).toStdString();
}

// The same, for a page taller than its scroll area: read a view at a time
// from the top to the bottom, each fault once.
inline std::string unreadableTexts(QWidget *window, QScrollArea *page, double ratio = 4.5)
{
    QScrollBar *bar = page->verticalScrollBar();
    QStringList faults;
    for (int at = bar->minimum();; at = std::min(at + page->viewport()->height() / 2, bar->maximum())) {
        bar->setValue(at);
        QApplication::processEvents();
        for (const QString &fault : unreadableTextList(window, ratio)) {
            if (!faults.contains(fault)) {
                faults << fault;
            }
        }
        if (at >= bar->maximum()) {
            break;
        }
    }
    bar->setValue(bar->minimum());
    return faults.join(QStringLiteral("; ")).toStdString();
}

} // namespace quillane::ui::pictures
