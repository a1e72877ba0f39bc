/*
 * Writes a scroll bar style sheet from the scheme's text colour and keeps a widget's sheet in step
 * with the theme. A bar is handed over together with the sheet function, not its result, so the
 * sheet can be made afresh from each scheme the theme announces.
 */
#include "ui/kit/QuillaneScrollBars.h"

#include "ui/kit/QuillaneTheme.h"

#include <QScrollBar>

namespace quillane::ui {

QString scrollBarStyleSheet(ColorScheme scheme)
{
    const QColor text = QuillaneUI::primaryText().resolve(scheme);
    // %1 is the handle at rest and %2 the hovered or pressed one, each filled in for both
    // orientations. The radii are half the handle's thickness: 10 px less the 2 px margin leaves 8
    // and a radius of 4, and 8 less 2 leaves 6 and a radius of 3.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; border: none; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 28px; }"
               "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; "
               "background: transparent; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"
               "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px 0 0 0; border: none; }"
               "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 36px; }"
               "QScrollBar::handle:horizontal:hover, QScrollBar::handle:horizontal:pressed { background: %2; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; "
               "background: transparent; }"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
        .arg(cssColor(text, 0.22), cssColor(text, 0.38));
}

void followSchemeStyleSheet(QWidget *widget, QString (*sheet)(ColorScheme))
{
    widget->setStyleSheet(sheet(QuillaneTheme::instance().scheme()));
    // With the widget as context, Qt ends the connection when the widget is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, widget,
                     [widget, sheet](ColorScheme scheme) { widget->setStyleSheet(sheet(scheme)); });
}

void styleScrollBar(QScrollBar *bar)
{
    followSchemeStyleSheet(bar, scrollBarStyleSheet);
}

} // namespace quillane::ui
