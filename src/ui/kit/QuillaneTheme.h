#pragma once

// Which colour scheme is in force: the theme setting picks light or dark, or
// follows the desktop ("system"), whose palette is watched for changes. A
// change of scheme is announced once; every themed window repaints then.

#include "models/Languages.h"
#include "ui/kit/QuillaneUI.h"

#include <QObject>
#include <QPointer>
#include <QPalette>

#include <optional>

class QWidget;

namespace quillane::ui {

class QuillaneTheme : public QObject {
    Q_OBJECT

public:
    // Created on first use, on the main thread, with the application.
    static QuillaneTheme &instance();

    AppTheme theme() const { return m_theme; }
    void setTheme(AppTheme theme);
    ColorScheme scheme() const { return m_scheme; }

    // None for `system` (the desktop decides), else the scheme the theme names.
    static std::optional<ColorScheme> colorScheme(AppTheme theme);
    // The desktop's scheme, from the lightness of the application palette's window colour.
    static ColorScheme desktopScheme();
    // The standard widgets' palette (buttons, labels, tooltips) in the Quillane colours.
    static QPalette widgetPalette(ColorScheme scheme);

    // Gives a top-level window the Quillane palette now and on every later
    // change of scheme (what every scene's root does).
    static void applyTo(QWidget *window);

Q_SIGNALS:
    void schemeChanged(quillane::ui::ColorScheme scheme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QuillaneTheme();
    void recompute();

    AppTheme m_theme = AppTheme::system;
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace quillane::ui
