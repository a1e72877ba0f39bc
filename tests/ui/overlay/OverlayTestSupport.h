#pragma once

// Shared by the overlay's widget tests: a state with a given face, the
// colour scheme switch and the picture folder.

#include "app/AppState.h"
#include "ui/kit/QuillaneTheme.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace quillane::ui::test {

inline AppSettings overlaySettings(bool showsPill = true)
{
    AppSettings settings = AppSettings::defaultValue();
    settings.showsDesktopStatusPill = showsPill;
    return settings;
}

inline GrammarSuggestionState visibleGrammar(QString original, QString suggested)
{
    GrammarSuggestionState state;
    state.isVisible = true;
    state.originalText = std::move(original);
    state.suggestedText = std::move(suggested);
    return state;
}

inline UnknownWordPromptState visiblePrompt(std::optional<UnknownWordCandidate> candidate)
{
    UnknownWordPromptState state;
    state.isVisible = true;
    state.candidate = std::move(candidate);
    return state;
}

inline void useScheme(ColorScheme scheme)
{
    QuillaneTheme::instance().setTheme(scheme == ColorScheme::dark ? AppTheme::dark : AppTheme::light);
}

// Writes the widget's picture to <build dir>/screenshots/overlay/<state>-<scheme>.png.
inline void savePicture(QWidget &widget, const QString &state)
{
    const QString root = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR");
    if (root.isEmpty()) {
        return;
    }
    const QString folder = QDir(root).filePath(QStringLiteral("overlay"));
    QDir().mkpath(folder);
    const QString scheme =
        QuillaneTheme::instance().scheme() == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    // On a plain desktop-like backdrop, since the overlay itself is see-through.
    QPixmap picture(widget.size() + QSize(24, 24));
    picture.fill(scheme == QStringLiteral("dark") ? QColor(0x30, 0x33, 0x38) : QColor(0xd9, 0xde, 0xe4));
    widget.render(&picture, QPoint(12, 12), QRegion(), QWidget::DrawChildren);
    picture.save(folder + QLatin1Char('/') + state + QLatin1Char('-') + scheme + QStringLiteral(".png"));
}

} // namespace quillane::ui::test
