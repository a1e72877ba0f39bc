/*
 * Builds the widgets of the onboarding screens from plain arguments, with every colour resolved
 * for one scheme at the moment of building. Small makers for fonts, labels and symbols feed the
 * larger ones, which arrange them in layouts and often end in glassCard(). The widgets are
 * returned without a parent, so the caller has to place them in a layout or parent that will own
 * them. Choices and states are likewise fixed at building: a press only runs the caller's action,
 * and a new state needs a new widget. The two exceptions are the banner, whose message can be
 * replaced, and the push button, which animates its own pressed look.
 */
#include "ui/onboarding/OnboardingBlocks.h"

#include "ui/kit/CastShadow.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/PathText.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"

#include <QEasingCurve>
#include <QFont>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <cmath>

namespace quillane::ui::onboarding {

namespace {

// The primary button's glow, from at rest (0) to pressed (1).
CastShadow::Look glowLook(const QColor &accent, double pressAmount)
{
    // Each figure is interpolated linearly between its resting and its pressed value: halfway, the
    // alpha is 0.17 and the size 12. The last figure stays at 6 throughout.
    QColor color = accent;
    color.setAlphaF(static_cast<float>(0.22 + (0.12 - 0.22) * pressAmount));
    return {color, 16 + (8 - 16) * pressAmount, 6};
}

} // namespace

// --- Buttons ------------------------------------------------------------------------

OnboardingButton::OnboardingButton(Style style, const QString &title, ColorScheme scheme, QWidget *parent)
    : QPushButton(title, parent)
    , m_style(style)
    , m_scheme(scheme)
    , m_fill(QuillaneUI::surface().resolve(scheme))
{
    m_pressAnimation.setDuration(pressDurationMs);
    // Ease-out: the cubic curve through (0.58, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    // The first control point lies on the start, so the movement begins at full speed and only
    // slows down at the end. QEasingCurve expects the spline to finish at (1, 1).
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_pressAnimation.setEasingCurve(easeOut);
    connect(&m_pressAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setPressAmount(value.toDouble()); });
    // Qt also emits released when the pointer is dragged off a held button, so the look returns to
    // rest even when no click follows.
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
    if (style == Style::primary) {
        // Only the primary style gets a glow; for the secondary one m_glow stays null, which
        // setPressAmount() checks for. The radius matches the border radius primaryButton() puts
        // in its style sheet.
        m_glow = new CastShadow(this, CastShadow::roundedRect(14), glowLook(QuillaneUI::accent().resolve(scheme), 0));
    }
}

double OnboardingButton::drawnOpacity() const
{
    // Interpolates from 1 at rest to the style's pressed opacity: a primary button pressed halfway
    // is drawn at 1 + (0.92 - 1) * 0.5 = 0.96.
    const double pressed = m_style == Style::primary ? primaryPressedOpacity : secondaryPressedOpacity;
    return 1 + (pressed - 1) * m_pressAmount;
}

void OnboardingButton::animatePress(bool pressed)
{
    // A running animation ignores start(), so it is stopped first. Starting from the current
    // amount avoids a jump when the direction turns midway: a release at 0.4 runs from 0.4 to 0,
    // over the full duration.
    m_pressAnimation.stop();
    m_pressAnimation.setStartValue(m_pressAmount);
    m_pressAnimation.setEndValue(pressed ? 1.0 : 0.0);
    m_pressAnimation.start();
}

void OnboardingButton::setPressAmount(double amount)
{
    if (amount == m_pressAmount) {
        return;
    }
    m_pressAmount = amount;
    if (m_glow) {
        // The accent is read back from the glow's present look. glowLook() replaces the alpha
        // instead of multiplying it, so repeated steps do not fade the glow further and further.
        QColor accent = m_glow->look().color;
        accent.setAlphaF(1);
        m_glow->setLook(glowLook(accent, amount));
    }
    update();
}

void OnboardingButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    // Applies to everything painted below, the focus ring included. The glow is an object of its
    // own and fades through setPressAmount() instead.
    painter.setOpacity(drawnOpacity());
    if (m_style == Style::secondary && m_pressAmount > 0) {
        // Under the style's fill of 0.86 the surface shows through less and
        // less: opaque when fully pressed.
        QColor under = m_fill;
        // Two layers cover more than one: at half press, 0.5 under a fill of 0.86 lets only 0.5 *
        // 0.14 = 0.07 of the background through, before the button's own opacity is applied.
        under.setAlphaF(static_cast<float>(m_pressAmount));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(under);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    // The ring is drawn here, where the fill it must stand out from is known.
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
    if (hasFocus()) {
        // The ring needs the colour it is drawn over: the accent on a primary button, the surface
        // on a secondary one.
        const QColor under = m_style == Style::primary ? QuillaneUI::accent().resolve(m_scheme) : m_fill;
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 10, under, m_scheme);
    }
}

// --- Banner -------------------------------------------------------------------------

InfoBanner::InfoBanner(ColorScheme scheme, QWidget *parent)
    : QFrame(parent)
{
    // The style sheet below selects by this name. A QLabel is a QFrame as well, so a rule without
    // the name would give the dot and the text a border of their own.
    setObjectName(QStringLiteral("infoBanner"));
    setStyleSheet(QStringLiteral("#infoBanner{background:%1;border:1px solid %2;border-radius:18px;}")
                      .arg(cssColor(QuillaneUI::surface().resolve(scheme), 0.82),
                           cssColor(QuillaneUI::border().resolve(scheme))));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);
    m_dot = new QLabel;
    // Together with the 4 px border radius set in setMessage(), the 8 px square shows as a circle.
    m_dot->setFixedSize(8, 8);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    // Every line of the message shows: a recovery hint is read to its end.
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("bannerText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_text->setFont(OnboardingBlocks::font(OnboardingBlocks::Face::rounded, 11.52, QFont::Medium));
    OnboardingBlocks::recolor(m_text, QuillaneUI::primaryText().resolve(scheme));
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
}

// The accent is applied on every call, the text only when it differs. m_message keeps the caller's
// text, not the altered one shown in the label, so that the comparison works and message() returns
// what was set. The screen reader gets the caller's text too.
void InfoBanner::setMessage(const QString &text, const QColor &accent)
{
    m_dot->setStyleSheet(QStringLiteral("background:%1;border-radius:4px;").arg(cssColor(accent)));
    m_dot->setProperty("accent", accent);
    if (m_message != text) {
        m_message = text;
        // The footer names the folders setup looks in: each stays on one line.
        m_text->setText(withUnbrokenPaths(text));
        m_text->setAccessibleName(text);
    }
}

// --- Blocks -------------------------------------------------------------------------

QFont OnboardingBlocks::font(Face face, double size, int weight, double tracking)
{
    // Sizes are device-independent pixels, rounded to whole ones.
    const int pixels = std::max(8, static_cast<int>(std::lround(size)));
    const auto fontWeight = static_cast<QFont::Weight>(weight);
    QFont font;
    switch (face) {
    case Face::serif:
        font = QuillaneFonts::serif(pixels, fontWeight);
        // The full-width cut: the condensed one is for the narrow popover.
        font.setStretch(QFont::Unstretched);
        break;
    case Face::monospaced:
        font = QuillaneFonts::monospaced(pixels, fontWeight);
        break;
    case Face::rounded:
        font = QuillaneFonts::system(pixels, fontWeight);
        break;
    }
    // Zero or less leaves the font's own spacing. Otherwise the tracking is a fixed number of
    // pixels added after each letter, whatever the font size.
    if (tracking > 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    }
    return font;
}

// Resolves the role for the current scheme and leaves the rest to the overload below.
QLabel *OnboardingBlocks::text(const QString &value, double size, int weight, const DynamicColor &role, Face face,
                               double tracking) const
{
    return text(value, size, weight, color(role), face, tracking);
}

QLabel *OnboardingBlocks::text(const QString &value, double size, int weight, const QColor &textColor, Face face,
                               double tracking) const
{
    auto *label = new QLabel(value);
    // Error texts come from engines and servers: never guessed as rich text.
    label->setTextFormat(Qt::PlainText);
    // font() rounds to whole pixels and stops at 8: 8.64 becomes 9, 11.52 becomes 12 and 46.08
    // becomes 46.
    label->setFont(font(face, size, weight, tracking));
    // Labels made here have their colour passed through readableText() for the scheme. recolor()
    // on its own applies a colour exactly as given, so a later caller has to make that adjustment
    // itself.
    recolor(label, readableText(textColor, m_scheme));
    label->setWordWrap(true);
    // The label leaves mouse presses to its parent, so a press on the text inside a
    // selectableCard() still reaches the card.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

void OnboardingBlocks::recolor(QLabel *label, const QColor &textColor)
{
    // This replaces the label's whole style sheet. On a label with more rules, such as the badge
    // in taskCard(), it would also remove the background, the padding and the rounding.
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(cssColor(textColor)));
}

QLabel *OnboardingBlocks::symbol(const QString &symbolName, double size, const QColor &symbolColor) const
{
    auto *label = new QLabel(QuillaneSymbols::glyph(symbolName));
    label->setObjectName(QStringLiteral("symbol"));
    // The label's text is just a glyph of the icon font, so the readable name is kept as a
    // property.
    label->setProperty("symbolName", symbolName);
    label->setTextFormat(Qt::PlainText);
    // Symbols are set 1.3 times as large as the size asked for, so that one size can be given for
    // a symbol and its text: 11.52 becomes 14.976 and rounds to 15, while the text gets 12.
    label->setFont(QuillaneSymbols::font(std::max(8, static_cast<int>(std::lround(size * 1.3)))));
    label->setAccessibleName(QString());
    recolor(label, symbolColor);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QWidget *OnboardingBlocks::symbolText(const QString &symbolName, const QString &value, double size,
                                      const QColor &textColor) const
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol(symbolName, size, textColor), 0, Qt::AlignVCenter);
    QLabel *label = text(value, size, QFont::DemiBold, textColor);
    label->setWordWrap(false);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the symbol and its text stay together at the left.
    layout->addStretch(1);
    return row;
}

// The card takes over `content` and the widgets in it, so the layout must not be installed on
// another widget already. Margins set on it earlier are overwritten by the padding, whose fraction
// is cut off.
QWidget *OnboardingBlocks::glassCard(double padding, QBoxLayout *content) const
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("onboardingGlassCard"));
    card->setStyleSheet(
        QStringLiteral("#onboardingGlassCard{background:%1;border:1px solid %2;border-radius:18px;}")
            .arg(cssColor(color(QuillaneUI::elevatedSurface())), cssColor(color(QuillaneUI::border()))));
    const int p = static_cast<int>(padding);
    content->setContentsMargins(p, p, p, p);
    card->setLayout(content);
    new CastShadow(card, CastShadow::roundedRect(18), {color(QuillaneUI::shadow()), 18, 8});
    return card;
}

QWidget *OnboardingBlocks::stageTitle(const QString &title, const QString &subtitle) const
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(text(title, 46.08, QFont::Bold, QuillaneUI::primaryText(), Face::serif));
    layout->addWidget(text(subtitle, 21.6, QFont::Medium, QuillaneUI::mutedText()));
    return box;
}

// The header holds the titles and the state badge; the detail and the button follow below it.
// Nothing has a parent until glassCard() installs the column at the end, which hands the whole
// tree to the card.
QWidget *OnboardingBlocks::taskCard(const QString &icon, const QString &eyebrow, const QString &title,
                                    const QString &detail, const QString &stateText, const QColor &stateColor,
                                    const QString &buttonTitle, bool buttonEnabled, std::function<void()> action) const
{
    auto *column = new QVBoxLayout;
    column->setSpacing(14);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(text(eyebrow, 8.64, QFont::DemiBold, QuillaneUI::mutedText(), Face::rounded, 1.8));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    QLabel *titleLabel = text(title, 20.16, QFont::Bold, QuillaneUI::primaryText());
    titleLabel->setObjectName(QStringLiteral("taskTitle"));
    // Kept on one line so that the icon follows directly after the title's last letter.
    titleLabel->setWordWrap(false);
    titleRow->addWidget(titleLabel, 0, Qt::AlignVCenter);
    titleRow->addWidget(symbol(icon, 20.16, color(QuillaneUI::primaryText())), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    // The titles take the width the badge leaves; squeezed beside a stretch
    // they wrapped into more lines than the header gave them.
    header->addLayout(titles, 1);
    QLabel *badge = text(stateText, 8.64, QFont::Bold, stateColor);
    badge->setWordWrap(false);
    badge->setObjectName(QStringLiteral("stateBadge"));
    // The new sheet replaces the one text() set, so the text colour has to be given again. Only
    // the text is adjusted for readability; the tint behind it is the plain state colour, stronger
    // in the dark scheme.
    badge->setStyleSheet(
        QStringLiteral("#stateBadge{color:%1;background:%2;border-radius:11px;padding:6px 10px;}")
            .arg(cssColor(readableText(stateColor, m_scheme)), cssColor(stateColor, dark() ? 0.24 : 0.14)));
    header->addWidget(badge, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(text(detail, 12.96, QFont::Medium, QuillaneUI::mutedText()));
    QPushButton *button = primaryButton(buttonTitle, 250, std::move(action));
    // A disabled button emits no click, so the action cannot be run through it.
    button->setEnabled(buttonEnabled);
    column->addWidget(button, 0, Qt::AlignLeft);
    return glassCard(24, column);
}

QWidget *OnboardingBlocks::verificationRow(const QString &icon, const QString &title, const QString &value,
                                           bool isComplete) const
{
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("verificationRow"));
    row->setStyleSheet(QStringLiteral("#verificationRow{background:%1;border-radius:12px;}")
                           .arg(cssColor(color(QuillaneUI::surface()), 0.72)));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    QLabel *leading = symbol(icon, 11.52, color(isComplete ? QuillaneUI::secondary() : QuillaneUI::accent()));
    // Glyphs differ in width; a fixed column of 28 makes the titles of stacked rows start at the
    // same place.
    leading->setFixedWidth(28);
    leading->setAlignment(Qt::AlignCenter);
    leading->setObjectName(QStringLiteral("leadingIcon"));
    layout->addWidget(leading);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(title, 11.52, QFont::DemiBold, QuillaneUI::primaryText()));
    QLabel *valueLabel = text(value, 10.08, QFont::Medium, QuillaneUI::mutedText());
    valueLabel->setObjectName(QStringLiteral("verificationValue"));
    texts->addWidget(valueLabel);
    layout->addLayout(texts, 1);
    // Completion shows in the symbol and not by colour alone. The object name set below follows it
    // too, so the state can be looked up from outside without comparing glyphs.
    QLabel *state = symbol(isComplete ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("clock"), 11.52,
                           color(isComplete ? QuillaneUI::secondary() : QuillaneUI::mutedText()));
    state->setObjectName(isComplete ? QStringLiteral("stateComplete") : QStringLiteral("statePending"));
    layout->addWidget(state);
    return row;
}

QWidget *OnboardingBlocks::quickStepCard(const QString &step, const QString &icon, const QString &title,
                                         const QString &detail) const
{
    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(symbol(icon, 12.96, color(QuillaneUI::accent())));
    // This tone is the same in both schemes at the source; text() still passes it through
    // readableText(), so the colour shown can differ.
    column->addWidget(text(step, 8.64, QFont::DemiBold, QColor::fromRgbF(0.98f, 0.74f, 0.58f), Face::rounded, 1.6));
    column->addWidget(text(title, 24.48, QFont::Bold, QuillaneUI::primaryText()));
    column->addWidget(text(detail, 15.84, QFont::Medium, QuillaneUI::mutedText()));
    // When cards side by side are stretched to one height, the spare room goes to the bottom and
    // their steps and titles stay at the top.
    column->addStretch(1);
    return glassCard(14, column);
}

namespace {

// An option whose checked state is the onboarding state's, set as the stage
// is built: a press asks for the choice and never flips the state itself. A
// press on the chosen option changes nothing, so nothing rebuilds it, and a
// flipped button read as not chosen to a screen reader and let Backtab into
// its set land on the last option.
class ChoiceButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Qt calls this on a click, before it emits clicked. The default would toggle a checkable
    // button; the empty body keeps the value given to setChecked() and the click still goes out.
    void nextCheckState() override {}
};

} // namespace

QPushButton *OnboardingBlocks::selectableCard(const QString &title, const QString &subtitle, bool isSelected,
                                              std::function<void()> action) const
{
    auto *button = new ChoiceButton;
    button->setObjectName(QStringLiteral("selectableCard"));
    // Its texts are labels inside it: a screen reader would name the card by nothing.
    button->setAccessibleName(title);
    button->setAccessibleDescription(subtitle);
    button->setCheckable(true);
    button->setChecked(isSelected);
    button->setCursor(Qt::PointingHandCursor);
    // QPushButton works out its size from its own text and icon, not from a layout placed inside
    // it. Without a minimum height the labels would have no room reserved for them.
    button->setMinimumHeight(150);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The chosen card's outline is a line in the accent at its edge; the
    // ring is a line of its own inside it, in a tone apart from the accent.
    button->setProperty(focusRingInsetProperty, 5);
    const QColor accent = color(QuillaneUI::accent());
    // A chosen card has a 2 px accent outline on an accent tint of 0.22 in the dark scheme or 0.14
    // in the light one; the others have a 1 px border on the elevated surface at 0.74.
    button->setStyleSheet(
        QStringLiteral("#selectableCard{background:%1;border:%2px solid %3;border-radius:18px;text-align:left;}")
            .arg(isSelected ? cssColor(accent, dark() ? 0.22 : 0.14)
                            : cssColor(color(QuillaneUI::elevatedSurface()), 0.74))
            .arg(isSelected ? 2 : 1)
            .arg(isSelected ? cssColor(accent, 0.9) : cssColor(color(QuillaneUI::border()))));
    auto *layout = new QVBoxLayout(button);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);
    layout->addWidget(text(title, 15.84, QFont::Bold, QuillaneUI::primaryText()));
    layout->addWidget(text(subtitle, 11.52, QFont::Medium, QuillaneUI::mutedText()));
    layout->addStretch(1);
    if (isSelected) {
        QWidget *selected = symbolText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Selected"), 9.36,
                                       color(QuillaneUI::secondary()));
        selected->setObjectName(QStringLiteral("selectedLabel"));
        layout->addWidget(selected);
    }
    // The connection owns the action and ends with the button. The action is called without a
    // check, so it must not be empty; the same holds for the other makers that take one.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton *OnboardingBlocks::chip(const QString &title, bool isSelected, std::function<void()> action) const
{
    auto *button = new ChoiceButton(title);
    button->setObjectName(QStringLiteral("onboardingChip"));
    button->setCheckable(true);
    button->setChecked(isSelected);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFont(font(Face::rounded, 11.52, QFont::DemiBold));
    // A chosen chip is outlined in the accent: its ring is a line of its own
    // inside the outline, in a tone apart from the accent. On the outline
    // it was that outline a pixel thicker.
    button->setProperty(focusRingInsetProperty, 3);
    const QColor accent = color(QuillaneUI::accent());
    // The outline is 1 px in both states, so choosing a chip does not change its size. The accent
    // serves as text colour only after readableText(), since it stands on a pale tint of itself.
    button->setStyleSheet(
        QStringLiteral(
            "#onboardingChip{color:%1;background:%2;border:1px solid %3;border-radius:12px;padding:10px 14px;}")
            .arg(cssColor(readableText(isSelected ? accent : color(QuillaneUI::primaryText()), m_scheme)),
                 isSelected ? cssColor(accent, dark() ? 0.22 : 0.14) : cssColor(color(QuillaneUI::surface()), 0.72),
                 isSelected ? cssColor(accent, 0.8) : cssColor(color(QuillaneUI::border()))));
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

InfoBanner *OnboardingBlocks::infoBanner(const QString &message, const QColor &accent) const
{
    auto *banner = new InfoBanner(m_scheme);
    banner->setMessage(message, accent);
    return banner;
}

QPushButton *OnboardingBlocks::primaryButton(const QString &title, int width, std::function<void()> action) const
{
    auto *button = new OnboardingButton(OnboardingButton::Style::primary, title, m_scheme);
    button->setObjectName(QStringLiteral("primaryButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font(Face::rounded, 15.84, QFont::Bold));
    // The text colour comes from inkOn() for this very accent, so it follows when the accent
    // changes. In the sheet below, %1 is the fill and %2 the ink.
    const QColor accent = color(QuillaneUI::accent());
    // The style draws no disabled look of its own.
    button->setStyleSheet(QStringLiteral("#primaryButton{color:%2;background:%1;border:none;border-radius:14px;"
                                         "padding:11px 20px;}")
                              .arg(cssColor(accent), cssColor(inkOn(accent))));
    // The width callers give is the least: a longer title widens the button
    // instead of being cut at both ends.
    if (width > 0) {
        // With 250 given, a title needing 180 yields a button of 250 and one needing 300 a button
        // of 300. The fixed policy keeps a layout from stretching it beyond that. At 0 the button
        // keeps its default policy.
        button->setMinimumWidth(width);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton *OnboardingBlocks::secondaryButton(const QString &title, std::function<void()> action) const
{
    auto *button = new OnboardingButton(OnboardingButton::Style::secondary, title, m_scheme);
    button->setObjectName(QStringLiteral("secondaryButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font(Face::rounded, 12.96, QFont::DemiBold));
    // The fill of 0.86 and the radius of 12 are what OnboardingButton::paintEvent() counts on when
    // it lays the surface under a pressed button; change them in both places.
    button->setStyleSheet(
        QStringLiteral(
            "#secondaryButton{color:%1;background:%2;border:1px solid %3;border-radius:12px;padding:9px 14px;}")
            .arg(cssColor(color(QuillaneUI::primaryText())), cssColor(color(QuillaneUI::surface()), 0.86),
                 cssColor(color(QuillaneUI::border()))));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

} // namespace quillane::ui::onboarding
