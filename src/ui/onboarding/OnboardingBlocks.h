#pragma once

// The building blocks every onboarding screen is composed of: warm glass
// cards, the serif stage title, task cards, verification rows, step cards,
// selectable cards, chips, the status banner and the two button styles.
// Each builds a fresh widget from its arguments for the colour scheme given.

#include "ui/kit/QuillaneUI.h"

#include <QPushButton>
#include <QString>

#include <functional>

class QBoxLayout;
class QLabel;
class QWidget;

namespace quillane::ui::onboarding {

// Text of a platform symbol name (the window draws symbols as glyphs).
QString symbolGlyph(const QString &symbolName);

class OnboardingBlocks {
public:
    explicit OnboardingBlocks(bool dark)
        : m_dark(dark)
    {
    }

    bool dark() const { return m_dark; }
    ColorScheme scheme() const { return m_dark ? ColorScheme::dark : ColorScheme::light; }
    QColor color(const DynamicColor &entry) const { return entry.resolve(scheme()); }

    // A label in the rounded text face (serif or monospaced when asked).
    enum class Face { rounded, serif, monospaced };
    QLabel *text(const QString &text, double size, int weight, const DynamicColor &role, Face face = Face::rounded,
                 double tracking = 0) const;
    QLabel *text(const QString &text, double size, int weight, const QColor &color, Face face = Face::rounded,
                 double tracking = 0) const;

    // `content` padded on every side on an opaque card with a soft shadow.
    QWidget *glassCard(double padding, QBoxLayout *content) const;
    QWidget *stageTitle(const QString &title, const QString &subtitle) const;
    QWidget *taskCard(const QString &icon, const QString &eyebrow, const QString &title, const QString &detail,
                      const QString &stateText, const QColor &stateColor, const QString &buttonTitle,
                      bool buttonEnabled, std::function<void()> action) const;
    QWidget *verificationRow(const QString &icon, const QString &title, const QString &value, bool isComplete) const;
    QWidget *quickStepCard(const QString &step, const QString &icon, const QString &title, const QString &detail) const;
    QPushButton *selectableCard(const QString &title, const QString &subtitle, bool isSelected,
                                std::function<void()> action) const;
    QPushButton *chip(const QString &title, bool isSelected, std::function<void()> action) const;
    QWidget *infoBanner(const QString &text, const QColor &accent) const;
    // At least `width` wide (0: its natural width).
    QPushButton *primaryButton(const QString &title, int width, std::function<void()> action) const;
    QPushButton *secondaryButton(const QString &title, std::function<void()> action) const;

private:
    bool m_dark;
};

} // namespace quillane::ui::onboarding
