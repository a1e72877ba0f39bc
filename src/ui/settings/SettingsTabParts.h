#pragma once

// What the settings window's tab files share: a tab's page (its root and the
// refreshers that redraw it from the state) and the small builders every card
// uses.

#include "ui/kit/MetricRow.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/SurfaceCard.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLayout;
class QProgressBar;

namespace quillane::ui {

struct SettingsView::Page {
    QWidget *root = nullptr;
    std::vector<std::function<void()>> refreshers;
};

namespace settingsparts {

ColorScheme currentScheme();
ThemedLabel::ColorSource primaryColor();
ThemedLabel::ColorSource mutedColor();
ThemedLabel *caption(const QString &text, const QFont &font = QuillaneFonts::caption());
MetricRow *metricRow(const QString &label, bool monospaced = false);
// A card appended to `parent`.
SurfaceCard *card(QVBoxLayout *parent, SurfaceCardTone tone = SurfaceCardTone::standard,
                  std::optional<DynamicColor> tint = std::nullopt);
QFrame *divider();
QHBoxLayout *buttonRow(int spacing = 8);
QWidget *wrap(QLayout *layout);
// A fraction fills the bar; none makes it busy.
void setProgress(QProgressBar *bar, const std::optional<double> &fraction);
// `ringRoom` pixels around the bar leave room for a focus ring, for a bar
// that may hold the keyboard.
QProgressBar *progressBar(DynamicColor tint, int ringRoom = 0);
// Sets the pill only when its content differs, so a refresh does not relayout it.
void setPill(StatusPill *pill, const StatusPillContent &content);

} // namespace settingsparts

} // namespace quillane::ui
