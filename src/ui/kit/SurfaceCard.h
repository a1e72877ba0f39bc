#pragma once

// A rounded card that holds other widgets: tinted background, a thin border
// and a soft drop shadow, coloured by its tone.

#include "ui/kit/QuillaneUI.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quillane::ui {

enum class SurfaceCardTone { standard, warning, danger };

class SurfaceCard : public QWidget {
    Q_OBJECT

public:
    SurfaceCard(SurfaceCardTone tone, std::optional<DynamicColor> tint, qreal padding, QWidget *parent = nullptr);

    SurfaceCardTone tone() const { return m_tone; }
    // Where the caller puts the content; its margins are the padding.
    QVBoxLayout *contentLayout() const { return m_layout; }

    // Only the standard tone uses the tint.
    static QColor backgroundColor(SurfaceCardTone tone, const std::optional<DynamicColor> &tint, ColorScheme scheme);
    static QColor borderColor(SurfaceCardTone tone, const std::optional<DynamicColor> &tint, ColorScheme scheme);

    static constexpr qreal cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshShadow();

    SurfaceCardTone m_tone;
    std::optional<DynamicColor> m_tint;
    QVBoxLayout *m_layout;
};

} // namespace quillane::ui
