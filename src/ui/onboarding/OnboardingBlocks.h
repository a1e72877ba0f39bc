#pragma once

// The building blocks every onboarding screen is composed of: warm glass
// cards, the serif stage title, task cards, verification rows, step cards,
// selectable cards, chips, the status banner and the two button styles.
// Each builds a fresh widget from its arguments for the colour scheme given;
// the window builds its stages again when the scheme changes.

#include "ui/kit/QuillaneUI.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVariantAnimation>

#include <functional>

class QBoxLayout;
class QWidget;

namespace quillane::ui {
class CastShadow;
}

namespace quillane::ui::onboarding {

// A button in one of the two onboarding styles. While pressed the whole
// button is drawn a little transparent (the primary one also with a smaller,
// fainter glow, the secondary one on its opaque fill); the change eases out
// over 0.18 s both ways.
class OnboardingButton : public QPushButton {
    Q_OBJECT

public:
    enum class Style { primary, secondary };

    static constexpr int pressDurationMs = 180;
    static constexpr double primaryPressedOpacity = 0.92;
    static constexpr double secondaryPressedOpacity = 0.94;

    OnboardingButton(Style style, const QString &title, ColorScheme scheme, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    // 0 at rest, 1 pressed, eased in between.
    double pressAmount() const { return m_pressAmount; }
    double drawnOpacity() const;
    // The primary button's glow (none for the secondary one).
    CastShadow *glow() const { return m_glow; }
    // Runs towards the pressed state or back; tests step it by its current time.
    QVariantAnimation &pressAnimation() { return m_pressAnimation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void animatePress(bool pressed);
    void setPressAmount(double amount);

    Style m_style;
    ColorScheme m_scheme;
    QColor m_fill;
    double m_pressAmount = 0;
    QVariantAnimation m_pressAnimation;
    CastShadow *m_glow = nullptr;
};

// The status banner under a stage; it stays in place and changes its text and
// accent as the state does.
class InfoBanner : public QFrame {
    Q_OBJECT

public:
    InfoBanner(ColorScheme scheme, QWidget *parent = nullptr);

    void setMessage(const QString &text, const QColor &accent);
    QString message() const { return m_message; }
    QLabel *textLabel() const { return m_text; }

private:
    QLabel *m_dot;
    QLabel *m_text;
    QString m_message;
};

class OnboardingBlocks {
public:
    explicit OnboardingBlocks(ColorScheme scheme)
        : m_scheme(scheme)
    {
    }

    bool dark() const { return m_scheme == ColorScheme::dark; }
    ColorScheme scheme() const { return m_scheme; }
    void setScheme(ColorScheme scheme) { m_scheme = scheme; }
    QColor color(const DynamicColor &entry) const { return entry.resolve(m_scheme); }

    // A label in the rounded text face (serif or monospaced when asked).
    enum class Face { rounded, serif, monospaced };
    static QFont font(Face face, double size, int weight, double tracking = 0);
    QLabel *text(const QString &text, double size, int weight, const DynamicColor &role, Face face = Face::rounded,
                 double tracking = 0) const;
    QLabel *text(const QString &text, double size, int weight, const QColor &color, Face face = Face::rounded,
                 double tracking = 0) const;
    // Gives a label of `text` another text colour.
    static void recolor(QLabel *label, const QColor &color);
    // A symbol of the packaged icon font, by its symbol name.
    QLabel *symbol(const QString &symbolName, double size, const QColor &color) const;
    // A symbol followed by a text, both in `color`, as one row.
    QWidget *symbolText(const QString &symbolName, const QString &text, double size, const QColor &color) const;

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
    InfoBanner *infoBanner(const QString &text, const QColor &accent) const;
    // At least `width` wide (0: its natural width).
    QPushButton *primaryButton(const QString &title, int width, std::function<void()> action) const;
    QPushButton *secondaryButton(const QString &title, std::function<void()> action) const;

private:
    ColorScheme m_scheme;
};

} // namespace quillane::ui::onboarding
