#pragma once

// Contrast read off the pictures of widgets, as a person sees them.

#include "ui/kit/QuillaneUI.h"

#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>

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

} // namespace quillane::ui::pictures
