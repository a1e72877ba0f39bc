#pragma once

// Contrast read off the pictures of widgets, as a person sees them.

#include "ui/kit/QuillaneUI.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QXYSeries>
#include <QLineEdit>
#include <QPlainTextEdit>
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
// own text, an empty field's placeholder (which is then its only label), or
// the name of a widget that paints its text itself (a status pill, a
// capsule: a widget without children of its own that carries its text as
// its name). Empty for widgets that show no text of their own.
inline QString shownText(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        return button->text();
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        return label->pixmap().isNull() ? label->text() : QString();
    }
    if (auto *field = qobject_cast<QLineEdit *>(widget)) {
        return field->text().isEmpty() ? field->placeholderText() : QString();
    }
    if (auto *area = qobject_cast<QPlainTextEdit *>(widget)) {
        return area->toPlainText().isEmpty() ? area->placeholderText() : QString();
    }
    if (widget->inherits("quillane::ui::StatusPill")) {
        return widget->accessibleName();
    }
    if (!qobject_cast<QAbstractSlider *>(widget) && widget->findChildren<QWidget *>().isEmpty()
        && widget->metaObject() == &QWidget::staticMetaObject) {
        return widget->accessibleName();
    }
    return {};
}

// A control that draws a mark and no text (an icon-only button, a switch):
// its name, which says what the mark means. (A button holding labels, a
// card, is read by its labels.)
inline QString shownMark(QWidget *widget)
{
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (!button || !button->text().simplified().isEmpty() || !button->findChildren<QWidget *>().isEmpty()) {
        return {};
    }
    return button->accessibleName().isEmpty() ? button->objectName() : button->accessibleName();
}

// Where the surface shows just outside `widget` (left of it, else right).
inline QColor surfaceBeside(const QImage &whole, QWidget *widget, QWidget *window)
{
    const QRect box(widget->mapTo(window, QPoint(0, 0)), widget->size());
    const int y = box.center().y();
    const int x = box.left() >= 3 ? box.left() - 3 : box.right() + 3;
    return QColor(whole.pixel(std::clamp(x, 0, whole.width() - 1), std::clamp(y, 0, whole.height() - 1)));
}

// The marks by which a person finds a control or reads a figure, each
// measured against what it is drawn on, as "what (ratio)" where one reads
// below 3 : 1: a slider's groove and fill, a check box's box, a field's
// border, a chart's bars and line. `whole` is the window's picture.
inline QStringList faintMarkList(QWidget *window, const QImage &whole)
{
    QStringList faults;
    const auto at = [&](QWidget *widget, QPointF point) {
        const QPoint inWindow = widget->mapTo(window, point.toPoint());
        return QColor(whole.pixel(std::clamp(inWindow.x(), 0, whole.width() - 1),
                                  std::clamp(inWindow.y(), 0, whole.height() - 1)));
    };
    const auto check = [&](QWidget *widget, const QString &what, const QColor &mark, const QColor &under) {
        const double measured = contrastRatio(mark, under);
        if (measured < 3.0) {
            QString name = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
            faults << QStringLiteral("%1 of %2 (%3)").arg(what, name.left(40), QString::number(measured, 'f', 2));
        }
    };
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window) || !widget->isEnabled()
            || widget->visibleRegion().boundingRect().size() != widget->size()) {
            continue;
        }
        const QColor beside = surfaceBeside(whole, widget, window);
        const int middle = widget->height() / 2;
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget);
            slider && slider->orientation() == Qt::Horizontal && slider->inherits("QSlider")) {
            // The knob (16 pixels) stands at the value; the fill is left of
            // it, the groove right of it, read where the knob is not.
            const double span = std::max(1, slider->maximum() - slider->minimum());
            const double knob = 8 + (slider->value() - slider->minimum()) / span * (slider->width() - 16);
            if (knob > 20) {
                check(widget, QStringLiteral("fill"), at(widget, {4, double(middle)}), beside);
            }
            if (knob < slider->width() - 21) {
                check(widget, QStringLiteral("groove"), at(widget, {slider->width() - 5.0, double(middle)}), beside);
            }
        } else if (qobject_cast<QCheckBox *>(widget)) {
            // The box, left of the title: its firmest pixel (the border of an
            // empty box, the fill of a checked one).
            double best = 1;
            QColor firmest = beside;
            for (int y = std::max(0, middle - 9); y < std::min(widget->height(), middle + 9); ++y) {
                for (int x = 0; x < std::min(18, widget->width()); ++x) {
                    const QColor pixel = at(widget, {double(x), double(y)});
                    if (const double ratio = contrastRatio(pixel, beside); ratio > best) {
                        best = ratio;
                        firmest = pixel;
                    }
                }
            }
            check(widget, QStringLiteral("box"), firmest, beside);
        } else if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget)) {
            if (auto *field = qobject_cast<QLineEdit *>(widget); field && !field->hasFrame()) {
                continue;
            }
            // The border where the field's side runs straight.
            QColor firmest = beside;
            for (int x = 0; x < 3; ++x) {
                if (const QColor pixel = at(widget, {double(x), double(middle)});
                    contrastRatio(pixel, beside) > contrastRatio(firmest, beside)) {
                    firmest = pixel;
                }
            }
            check(widget, QStringLiteral("border"), firmest, beside);
        } else if (auto *view = qobject_cast<QChartView *>(widget); view && view->chart()) {
            // A bar read halfway up, a line at one of its points, against the
            // card the chart is drawn on.
            QChart *chart = view->chart();
            const auto onView = [&](QPointF value, QAbstractSeries *series) {
                return QPointF(view->mapFromScene(chart->mapToScene(chart->mapToPosition(value, series))));
            };
            for (QAbstractSeries *series : chart->series()) {
                if (auto *bars = qobject_cast<QBarSeries *>(series)) {
                    for (QBarSet *set : bars->barSets()) {
                        for (int index = 0; index < set->count(); ++index) {
                            const QPointF top = onView({double(index), set->at(index)}, series);
                            const QPointF foot = onView({double(index), 0}, series);
                            if (foot.y() - top.y() >= 6) {
                                check(widget, QStringLiteral("bars"), at(widget, (top + foot) / 2), beside);
                                break;
                            }
                        }
                    }
                } else if (auto *line = qobject_cast<QXYSeries *>(series); line && line->count() > 0) {
                    check(widget, QStringLiteral("line"), at(widget, onView(line->at(line->count() / 2), series)),
                          beside);
                }
            }
        }
    }
    return faults;
}

// Every text of `window` that reads below `ratio` : 1 on the window's
// picture, as "text (ratio)", and every mark that reads below 3 : 1
// (faintMarkList). Only what is on screen counts: controls
// scrolled out of view or disabled (which need not read) are passed over,
// and so are the symbol font's glyphs (drawings, not words).
inline QStringList unreadableTextList(QWidget *window, double ratio = 4.5)
{
    const QImage whole = window->grab().toImage();
    QStringList faults = faintMarkList(window, whole);
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // A mark reads at 3 : 1: the symbol against the button, a switch's
        // track (at three quarters of its width, clear of an off knob)
        // against the surface beside it.
        if (const QString mark = shownMark(widget); !mark.isEmpty() && widget->isVisibleTo(window)
            && widget->isEnabled() && widget->visibleRegion().boundingRect().size() == widget->size()) {
            const QRect box(widget->mapTo(window, QPoint(0, 0)), widget->size());
            double measured = inkContrast(whole.copy(box.intersected(window->rect())));
            if (auto *button = qobject_cast<QAbstractButton *>(widget);
                button->isCheckable() && widget->width() > widget->height()) {
                // On the side away from the knob.
                const int x = button->isChecked() ? box.width() / 4 : box.width() * 3 / 4;
                const QColor track(whole.pixel(box.left() + x, box.center().y()));
                measured = std::min(measured, contrastRatio(track, surfaceBeside(whole, widget, window)));
            }
            if (measured < 3.0) {
                faults << QStringLiteral("%1 (%2)").arg(mark.left(40), QString::number(measured, 'f', 2));
            }
            continue;
        }
        const QString text = shownText(widget).simplified();
        const bool symbolGlyphs = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.isSpace() || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF);
        });
        if (text.isEmpty() || !widget->isVisibleTo(window) || !widget->isEnabled() || symbolGlyphs) {
            continue;
        }
        QRect shown = widget->visibleRegion().boundingRect();
        // A field's placeholder is read inside its frame, once all of it is in view.
        if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget)) {
            if (shown.size() != widget->size()) {
                continue;
            }
            shown = shown.adjusted(4, 4, -4, -4);
        }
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

// How many pixels of `ringed` stand out at `ratio` : 1 or better from the
// same pixels of `plain`: a focus ring as a person sees it, against the
// surface or the fill it is drawn on.
inline int ringPixels(const QImage &plain, const QImage &ringed, double ratio = 3.0)
{
    int count = 0;
    for (int y = 0; y < std::min(plain.height(), ringed.height()); ++y) {
        for (int x = 0; x < std::min(plain.width(), ringed.width()); ++x) {
            if (contrastRatio(QColor(plain.pixel(x, y)), QColor(ringed.pixel(x, y))) >= ratio) {
                ++count;
            }
        }
    }
    return count;
}

// The pixels of `control`'s ring, read off the window's picture: without the
// focus, then with the focus brought by the keyboard. A ring all round the
// control changes at least its width and height in pixels.
inline int focusRingPixels(QWidget *control)
{
    control->clearFocus();
    QApplication::processEvents();
    const QImage plain = pictureOf(control);
    control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    return control->hasFocus() ? ringPixels(plain, pictureOf(control)) : 0;
}

} // namespace quillane::ui::pictures
