/*
 * Builds the small widgets and layouts that settings cards are assembled from, and updates
 * progress bars and pills in place. Except for the card, which goes straight into the given
 * column, what the builders return has no parent yet, so the caller must place it in a layout.
 * Text colours travel as functions, not as fixed values.
 */
#include "ui/settings/SettingsTabParts.h"

#include <QFrame>
#include <QProgressBar>

#include <algorithm>

namespace quillane::ui::settingsparts {

ColorScheme currentScheme()
{
    return QuillaneTheme::instance().scheme();
}
ThemedLabel::ColorSource primaryColor()
{
    // Resolved at each call, so a label asking again after a scheme change gets the new colour.
    return [] { return QuillaneUI::primaryText().resolved(); };
}
ThemedLabel::ColorSource mutedColor()
{
    return [] { return QuillaneUI::mutedText().resolved(); };
}

ThemedLabel *caption(const QString &text, const QFont &font)
{
    auto *label = new ThemedLabel(text, mutedColor(), font);
    label->setWordWrap(true);
    return label;
}

MetricRow *metricRow(const QString &label, bool monospaced)
{
    return new MetricRow(label, QString(), monospaced, primaryColor());
}

SurfaceCard *card(QVBoxLayout *parent, SurfaceCardTone tone, std::optional<DynamicColor> tint)
{
    auto *surface = new SurfaceCard(tone, std::move(tint), 16);
    surface->contentLayout()->setSpacing(10);
    parent->addWidget(surface);
    return surface;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
    return line;
}

QHBoxLayout *buttonRow(int spacing)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

QWidget *wrap(QLayout *layout)
{
    // The widget takes ownership of the layout, which must not already belong to another widget.
    auto *widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

void setProgress(QProgressBar *bar, const std::optional<double> &fraction)
{
    if (fraction) {
        // Set before the value: a bar left busy has the range 0 to 0 and would refuse it. A
        // fraction of 0.4567 shows as 456, and 1.7 is clamped to 1000.
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::clamp(*fraction, 0.0, 1.0) * 1000));
    } else {
        bar->setRange(0, 0);
    }
}

QProgressBar *progressBar(DynamicColor tint, int ringRoom)
{
    auto *bar = new QProgressBar;
    bar->setTextVisible(false);
    // The style sheet's margin takes the extra height back: with a ringRoom of 3 the widget is 12
    // high and the bar still 6.
    bar->setFixedHeight(6 + 2 * ringRoom);
    auto restyle = [bar, tint, ringRoom] {
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; margin: %2px; background: "
                                          "rgba(128,128,128,0.2); } QProgressBar::chunk { border-radius: 3px; "
                                          "background: %1; }")
                               .arg(tint.resolved().name())
                               .arg(ringRoom));
    };
    restyle();
    // With the bar as context, the connection ends when the bar is destroyed, so the captured
    // pointer is not used afterwards.
    QObject::connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, bar, restyle);
    return bar;
}

void setPill(StatusPill *pill, const StatusPillContent &content)
{
    if (pill->text() != content.text || pill->tone() != content.tone || pill->icon() != content.icon) {
        pill->setContent(content.text, content.tone, content.icon);
    }
}

} // namespace quillane::ui::settingsparts
