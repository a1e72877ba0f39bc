#pragma once

// The two animated bar indicators of the overlay: the microphone level (14
// bars rippling with the level) and the processing activity (7 bars moving
// whatever the input). The geometry and colours are pure functions of the bar,
// the level and the time, so they can be checked directly; the widgets only
// run their 30-frames-a-second timer while they are on screen.

#include "ui/kit/QuillaneUI.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace quillane::ui {

// a blended towards b by `amount` (kept within 0…1, NaN counts as 0); opaque.
QColor mixColors(const QColor &a, const QColor &b, double amount);

// The four-colour ramp neutral, secondary, tertiary, accent, at position p (0…3).
QColor indicatorRampColor(double p, ColorScheme scheme);

// Seconds since 1 January 2001 UTC: the indicators' clock. Tests can freeze it.
double indicatorClockSeconds();
void setIndicatorClockForTesting(std::optional<double> seconds);

class CompactRecordingLevelIndicator : public QWidget {
    Q_OBJECT

public:
    static constexpr int barCount = 14;

    explicit CompactRecordingLevelIndicator(QWidget *parent = nullptr);

    void setLevel(double level);
    double level() const { return m_level; }
    bool isAnimating() const { return m_timer.isActive(); }

    // A level outside 0…1 is held at the nearer end; NaN counts as silence.
    static double clampedLevel(double level);
    static double barHeight(int bar, double level, double seconds);
    static QColor color(int bar, double level, ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double m_level = 0;
    QTimer m_timer;
};

class CompactProcessingActivityIndicator : public QWidget {
    Q_OBJECT

public:
    static constexpr int barCount = 7;

    explicit CompactProcessingActivityIndicator(QWidget *parent = nullptr);

    bool isAnimating() const { return m_timer.isActive(); }

    static double barHeight(int bar, double seconds);
    static QColor color(int bar, double seconds, ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
};

} // namespace quillane::ui
