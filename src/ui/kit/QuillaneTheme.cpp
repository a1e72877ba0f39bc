/*
 * Reduces the theme setting and the desktop's palette to one light or dark scheme and announces
 * when it flips. Both sources of change, `setTheme` and the event filter on the application, end
 * in `recompute`, which compares the result with the stored scheme and emits only on a difference.
 * Windows passed to `applyTo` get their palette at once and again on that signal.
 */
#include "ui/kit/QuillaneTheme.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace quillane::ui {

QuillaneTheme &QuillaneTheme::instance()
{
    // Parented to the application so it goes with it; rebuilt if a later
    // application (tests) comes after the first.
    static QPointer<QuillaneTheme> theme;
    // The QPointer turns null when the application deletes the theme, so the next call builds a
    // new one instead of using a dangling pointer.
    if (!theme) {
        theme = new QuillaneTheme();
    }
    return *theme;
}

// Without an application there is no parent and no event filter, so the first call of `instance`
// belongs after the application is created.
QuillaneTheme::QuillaneTheme()
    : QObject(QCoreApplication::instance())
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    // `m_theme` starts as `system`, so the desktop's scheme is the matching start value. It is set
    // directly, with no signal.
    m_scheme = desktopScheme();
}

// Announces nothing when the scheme stays the same, as when going from `system` on a dark desktop
// to `dark`.
void QuillaneTheme::setTheme(AppTheme theme)
{
    m_theme = theme;
    recompute();
}

std::optional<ColorScheme> QuillaneTheme::colorScheme(AppTheme theme)
{
    switch (theme) {
    case AppTheme::system:
        return std::nullopt;
    case AppTheme::light:
        return ColorScheme::light;
    case AppTheme::dark:
        return ColorScheme::dark;
    }
    return std::nullopt;
}

ColorScheme QuillaneTheme::desktopScheme()
{
    // The palette needs a GUI application; with a core-only one, or none, the answer is light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return ColorScheme::light;
    }
    // Lightness runs from 0 to 255, so 127 still counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark
                                                                                : ColorScheme::light;
}

QPalette QuillaneTheme::widgetPalette(ColorScheme scheme)
{
    QPalette palette;
    const QColor canvas = QuillaneUI::canvas().resolve(scheme);
    const QColor text = QuillaneUI::primaryText().resolve(scheme);
    const QColor surface = QuillaneUI::surface().resolve(scheme);
    // A selected row or selected text is a label on the orange fill like any other.
    const QColor highlight = QuillaneUI::accent().resolve(scheme);
    const QColor highlightedText = inkOn(highlight);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, canvas);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, QuillaneUI::surfaceSoft().resolve(scheme));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, QuillaneUI::surfaceSoft().resolve(scheme));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, highlightedText);
        palette.setColor(group, QPalette::ToolTipBase, surface);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, QuillaneUI::mutedText().resolve(scheme));
        palette.setColor(group, QPalette::Light, QuillaneUI::surfaceMuted().resolve(scheme));
        palette.setColor(group, QPalette::Mid, QuillaneUI::neutral().resolve(scheme));
        palette.setColor(group, QPalette::Dark, QuillaneUI::neutral().resolve(scheme));
    }
    const QColor disabledText = withOpacity(QuillaneUI::mutedText().resolve(scheme), 0.6);
    palette.setColor(QPalette::Disabled, QPalette::Window, canvas);
    palette.setColor(QPalette::Disabled, QPalette::Base, surface);
    palette.setColor(QPalette::Disabled, QPalette::Button, QuillaneUI::surfaceSoft().resolve(scheme));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return palette;
}

// `window` must not be null. It is also the context of the connection, which therefore ends when
// the window is destroyed. Each call adds another connection, so call this once per window.
void QuillaneTheme::applyTo(QWidget *window)
{
    QuillaneTheme &theme = instance();
    window->setPalette(widgetPalette(theme.scheme()));
    window->setAutoFillBackground(true);
    QObject::connect(&theme, &QuillaneTheme::schemeChanged, window, [window](ColorScheme scheme) {
        window->setPalette(widgetPalette(scheme));
        window->update();
    });
}

bool QuillaneTheme::eventFilter(QObject *watched, QEvent *event)
{
    // The desktop's palette changed (the application's, not one of ours: the
    // windows get theirs through setPalette, which sends no such event).
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        recompute();
    }
    return QObject::eventFilter(watched, event);
}

void QuillaneTheme::recompute()
{
    // `desktopScheme` is evaluated even under a fixed theme, but its value counts only when
    // `colorScheme` returns none.
    const ColorScheme next = colorScheme(m_theme).value_or(desktopScheme());
    if (next == m_scheme) {
        return;
    }
    // Stored before the signal, so that slots asking `scheme()` or resolving a palette entry
    // already get the new value.
    m_scheme = next;
    Q_EMIT schemeChanged(next);
    // Custom-painted widgets read the palette when they paint.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Reaches top-level widgets that never went through `applyTo` as well.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            widget->update();
        }
    }
}

} // namespace quillane::ui
