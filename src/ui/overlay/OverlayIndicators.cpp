/*
 * Animates two rows of bars by computing each frame from the clock, with no animation state
 * carried from one frame to the next. A timer requests repaints while a widget is shown;
 * paintEvent() then reads the time and scheme once and passes them to the static height and colour
 * functions for each bar. The level indicator also feeds in its stored level, whereas the activity
 * indicator depends on time alone. Freezing the clock therefore fixes the picture for a given
 * level and scheme.
 */
#include "ui/overlay/OverlayIndicators.h"

#include "ui/kit/QuillaneTheme.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quillane::ui {

namespace {

// Integer division makes this 33 ms.
constexpr int frameIntervalMs = 1000 / 30;
std::optional<double> frozenClock;

double clamp01(double value)
{
    // std::clamp would hand NaN straight back, since its comparisons with NaN are false.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 1.0);
}

void paintBar(QPainter &painter, const QRectF &rect, const QColor &color)
{
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

// A row of bars centred in `area`, `spacing` apart.
template <typename HeightOf, typename ColorOf>
void paintBars(QPainter &painter, const QRectF &area, int count, double barWidth, double spacing, HeightOf heightOf,
               ColorOf colorOf)
{
    const double rowWidth = count * barWidth + (count - 1) * spacing;
    // 14 bars of 2 with gaps of 2 make a row of 54, which starts at 18 in an area 90 wide.
    double x = area.center().x() - rowWidth / 2;
    for (int bar = 0; bar < count; ++bar) {
        const double height = heightOf(bar);
        paintBar(painter, QRectF(x, area.center().y() - height / 2, barWidth, height), colorOf(bar));
        x += barWidth + spacing;
    }
}

} // namespace

// Blends each channel in RGB and ignores the alpha of both inputs. The indicators set their own
// alpha on the result afterwards.
QColor mixColors(const QColor &a, const QColor &b, double amount)
{
    const double x = clamp01(amount);
    const QColor from = a.toRgb();
    const QColor to = b.toRgb();
    return QColor::fromRgbF(float(from.redF() + x * (to.redF() - from.redF())),
                            float(from.greenF() + x * (to.greenF() - from.greenF())),
                            float(from.blueF() + x * (to.blueF() - from.blueF())), 1.0f);
}

QColor indicatorRampColor(double p, ColorScheme scheme)
{
    const QColor ramp[4] = {QuillaneUI::neutral().resolve(scheme), QuillaneUI::secondary().resolve(scheme),
                            QuillaneUI::tertiary().resolve(scheme), QuillaneUI::accent().resolve(scheme)};
    const double position = std::clamp(p, 0.0, 3.0);
    const int k = int(std::floor(position));
    // Position 1.25 gives k = 1 and blends a quarter of the way from secondary to tertiary. At 3
    // there is no next colour, so the index is held at 3 and accent is mixed with itself.
    return mixColors(ramp[k], ramp[std::min(k + 1, 3)], position - k);
}

double indicatorClockSeconds()
{
    // The frozen time stays in force until setIndicatorClockForTesting() is given std::nullopt.
    if (frozenClock) {
        return *frozenClock;
    }
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

void setIndicatorClockForTesting(std::optional<double> seconds)
{
    frozenClock = seconds;
}

// --- Level ----------------------------------------------------------------------

CompactRecordingLevelIndicator::CompactRecordingLevelIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingLevelIndicator"));
    setFixedSize(90, 20);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void CompactRecordingLevelIndicator::setLevel(double level)
{
    const double clamped = clampedLevel(level);
    // Clamping first also turns NaN into 0; a stored NaN would differ from itself and ask for a
    // repaint on each call.
    if (clamped != m_level) {
        m_level = clamped;
        update();
    }
}

double CompactRecordingLevelIndicator::clampedLevel(double level)
{
    return clamp01(level);
}

// Each bar follows a sine that starts 0.7 later in phase and runs slightly faster than its left
// neighbour's, so the ripple keeps changing shape. The factor stays within 0.35 to 1. At level 0
// the bars rest at 2; at 0.5 they move between 4.8 and 10; at 1 they peak at 18, inside the
// widget's 20.
double CompactRecordingLevelIndicator::barHeight(int bar, double level, double seconds)
{
    const double wave = std::sin(0.7 * bar + (2.4 + 0.12 * bar) * seconds);
    const double factor = 0.35 + 0.65 * (wave + 1) / 2;
    return 2 + 16 * clamp01(level) * factor;
}

QColor CompactRecordingLevelIndicator::color(int bar, double level, ColorScheme scheme)
{
    // Spreads the bars over the ramp, the first at 0 and the last at 3. The cast avoids an integer
    // division that would give 0 for all but the last bar.
    QColor color = indicatorRampColor(double(bar) / (barCount - 1) * 3, scheme);
    color.setAlphaF(float(0.55 + 0.4 * clamp01(level)));
    return color;
}

void CompactRecordingLevelIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read once, so that the bars of a frame share the same instant.
    const double t = indicatorClockSeconds();
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    paintBars(
        painter, QRectF(rect()), barCount, 2, 2, [&](int bar) { return barHeight(bar, m_level, t); },
        [&](int bar) { return color(bar, m_level, scheme); });
}

void CompactRecordingLevelIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void CompactRecordingLevelIndicator::hideEvent(QHideEvent *event)
{
    // A hidden indicator costs no wakeups. When shown again it takes up the clock's present phase,
    // not the one it stopped at.
    m_timer.stop();
    QWidget::hideEvent(event);
}

// --- Activity -------------------------------------------------------------------

CompactProcessingActivityIndicator::CompactProcessingActivityIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("processingActivityIndicator"));
    setFixedSize(32, 18);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double CompactProcessingActivityIndicator::barHeight(int bar, double seconds)
{
    // Runs between 4 and 13, within the widget's 18. The bars share one speed and differ only in
    // phase, so a steady wave crosses the row about every 2.5 seconds.
    return 4 + 9 * (std::sin(2.5 * seconds + 0.44 * bar) + 1) / 2;
}

QColor CompactProcessingActivityIndicator::color(int bar, double seconds, ColorScheme scheme)
{
    QColor color = indicatorRampColor(double(bar) / (barCount - 1) * 3, scheme);
    // The alpha moves between 0.45 and 0.8 at about half the speed of the heights, so brightness
    // and height drift against each other.
    color.setAlphaF(float(0.45 + 0.35 * (std::sin(1.3 * seconds + 0.18 * bar) + 1) / 2));
    return color;
}

void CompactProcessingActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = indicatorClockSeconds();
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    paintBars(
        painter, QRectF(rect()), barCount, 3, 2, [&](int bar) { return barHeight(bar, t); },
        [&](int bar) { return color(bar, t, scheme); });
}

void CompactProcessingActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void CompactProcessingActivityIndicator::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace quillane::ui
