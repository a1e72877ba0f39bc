#include "ui/onboarding/OnboardingBlocks.h"

#include "ui/kit/QuillaneSymbols.h"

#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace quillane::ui::onboarding {

namespace {

QFont faceFont(OnboardingBlocks::Face face, double size, int weight, double tracking)
{
    QFont font;
    switch (face) {
    case OnboardingBlocks::Face::serif:
        font.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Serif")});
        break;
    case OnboardingBlocks::Face::monospaced:
        font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
        break;
    case OnboardingBlocks::Face::rounded:
        break;
    }
    // Sizes are given in points of the original design; 1.25 px each reads
    // the same on a 96 dpi desktop.
    font.setPixelSize(std::max(8, static_cast<int>(std::lround(size * 1.25))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (tracking > 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    }
    return font;
}

void addShadow(QWidget *widget, const QColor &color, double radius, double offsetY)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(color);
    shadow->setBlurRadius(radius);
    shadow->setOffset(0, offsetY);
    widget->setGraphicsEffect(shadow);
}

} // namespace

QString symbolGlyph(const QString &symbolName)
{
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("sparkles"), QStringLiteral("✦")},
        {QStringLiteral("lock.fill"), QStringLiteral("◈")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("☰")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("✔")},
        {QStringLiteral("mic.fill"), QStringLiteral("●")},
        {QStringLiteral("keyboard"), QStringLiteral("⌨")},
        {QStringLiteral("terminal"), QStringLiteral("▸")},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("▤")},
        {QStringLiteral("text.badge.checkmark"), QStringLiteral("✎")},
        {QStringLiteral("clock"), QStringLiteral("◷")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("?")},
        {QStringLiteral("arrowshape.right.fill"), QStringLiteral("➜")},
        {QStringLiteral("bolt.fill"), QStringLiteral("⚡")},
    };
    return glyphs.value(symbolName, QStringLiteral("•"));
}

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
    label->setFont(faceFont(face, size, weight, tracking));
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(cssColor(textColor)));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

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
    addShadow(card, color(QuillaneUI::shadow()), 18, 8);
    return card;
}

QWidget *OnboardingBlocks::stageTitle(const QString &title, const QString &subtitle) const
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(text(title, 46.08 * 0.62, QFont::Bold, QuillaneUI::primaryText(), Face::serif));
    layout->addWidget(text(subtitle, 21.6 * 0.72, QFont::Medium, QuillaneUI::mutedText()));
    return box;
}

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
    QLabel *titleLabel =
        text(title + QStringLiteral("  ") + symbolGlyph(icon), 20.16 * 0.8, QFont::Bold, QuillaneUI::primaryText());
    titleLabel->setObjectName(QStringLiteral("taskTitle"));
    if (QuillaneSymbols::contains(icon) && QuillaneSymbols::isAvailable()) {
        // The packaged icon font rather than a text glyph, inline after the
        // title so it follows the title when that wraps; the title is escaped.
        titleLabel->setAccessibleName(title);
        titleLabel->setTextFormat(Qt::RichText);
        titleLabel->setText(QStringLiteral("%1&nbsp;&nbsp;<span style=\"font-family:'%2';font-weight:400;\">%3</span>")
                                .arg(title.toHtmlEscaped(),
                                     QuillaneSymbols::font(titleLabel->font().pixelSize()).family(),
                                     QuillaneSymbols::glyph(icon)));
    }
    titles->addWidget(titleLabel);
    // The titles take the width the badge leaves; squeezed beside a stretch
    // they wrapped into more lines than the header gave them.
    header->addLayout(titles, 1);
    QLabel *badge = text(stateText, 8.64, QFont::Bold, stateColor);
    badge->setWordWrap(false);
    badge->setObjectName(QStringLiteral("stateBadge"));
    badge->setStyleSheet(QStringLiteral("#stateBadge{color:%1;background:%2;border-radius:11px;padding:6px 10px;}")
                             .arg(cssColor(stateColor), cssColor(stateColor, m_dark ? 0.24 : 0.14)));
    header->addWidget(badge, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(text(detail, 12.96, QFont::Medium, QuillaneUI::mutedText()));
    QPushButton *button = primaryButton(buttonTitle, 250, std::move(action));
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
    QLabel *glyph =
        text(symbolGlyph(icon), 11.52, QFont::DemiBold, isComplete ? QuillaneUI::secondary() : QuillaneUI::accent());
    glyph->setFixedWidth(28);
    glyph->setObjectName(QStringLiteral("leadingIcon"));
    layout->addWidget(glyph);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(title, 11.52, QFont::DemiBold, QuillaneUI::primaryText()));
    texts->addWidget(text(value, 10.08, QFont::Medium, QuillaneUI::mutedText()));
    layout->addLayout(texts, 1);
    QLabel *state = text(symbolGlyph(isComplete ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("clock")),
                         11.52, QFont::DemiBold, isComplete ? QuillaneUI::secondary() : QuillaneUI::mutedText());
    state->setObjectName(isComplete ? QStringLiteral("stateComplete") : QStringLiteral("statePending"));
    layout->addWidget(state);
    return row;
}

QWidget *OnboardingBlocks::quickStepCard(const QString &step, const QString &icon, const QString &title,
                                         const QString &detail) const
{
    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(text(symbolGlyph(icon), 12.96, QFont::DemiBold, QuillaneUI::accent()));
    column->addWidget(text(step, 8.64, QFont::DemiBold, QColor::fromRgbF(0.98f, 0.74f, 0.58f), Face::rounded, 1.6));
    column->addWidget(text(title, 24.48 * 0.6, QFont::Bold, QuillaneUI::primaryText()));
    column->addWidget(text(detail, 15.84 * 0.72, QFont::Medium, QuillaneUI::mutedText()));
    column->addStretch(1);
    return glassCard(14, column);
}

QPushButton *OnboardingBlocks::selectableCard(const QString &title, const QString &subtitle, bool isSelected,
                                              std::function<void()> action) const
{
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("selectableCard"));
    button->setCheckable(true);
    button->setChecked(isSelected);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(150);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const QColor accent = color(QuillaneUI::accent());
    button->setStyleSheet(
        QStringLiteral("#selectableCard{background:%1;border:%2px solid %3;border-radius:18px;text-align:left;}")
            .arg(isSelected ? cssColor(accent, m_dark ? 0.22 : 0.14)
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
        QLabel *selected = text(symbolGlyph(QStringLiteral("checkmark.circle.fill")) + QStringLiteral(" Selected"),
                                9.36, QFont::DemiBold, QuillaneUI::secondary());
        selected->setObjectName(QStringLiteral("selectedLabel"));
        layout->addWidget(selected);
    }
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton *OnboardingBlocks::chip(const QString &title, bool isSelected, std::function<void()> action) const
{
    auto *button = new QPushButton(title);
    button->setObjectName(QStringLiteral("onboardingChip"));
    button->setCheckable(true);
    button->setChecked(isSelected);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFont(faceFont(Face::rounded, 11.52, QFont::DemiBold, 0));
    const QColor accent = color(QuillaneUI::accent());
    button->setStyleSheet(
        QStringLiteral(
            "#onboardingChip{color:%1;background:%2;border:1px solid %3;border-radius:12px;padding:10px 14px;}")
            .arg(cssColor(isSelected ? accent : color(QuillaneUI::primaryText())),
                 isSelected ? cssColor(accent, m_dark ? 0.22 : 0.14) : cssColor(color(QuillaneUI::surface()), 0.72),
                 isSelected ? cssColor(accent, 0.8) : cssColor(color(QuillaneUI::border()))));
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QWidget *OnboardingBlocks::infoBanner(const QString &message, const QColor &accent) const
{
    auto *banner = new QFrame;
    banner->setObjectName(QStringLiteral("infoBanner"));
    banner->setStyleSheet(
        QStringLiteral("#infoBanner{background:%1;border:1px solid %2;border-radius:20px;}")
            .arg(cssColor(color(QuillaneUI::surface()), 0.82), cssColor(color(QuillaneUI::border()))));
    auto *layout = new QHBoxLayout(banner);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);
    auto *dot = new QLabel;
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background:%1;border-radius:4px;").arg(cssColor(accent)));
    layout->addWidget(dot, 0, Qt::AlignVCenter);
    QLabel *label = text(message, 11.52, QFont::Medium, QuillaneUI::primaryText());
    label->setObjectName(QStringLiteral("bannerText"));
    // At most two lines: the rest is cut at the second line's end.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    layout->addWidget(label, 1);
    return banner;
}

QPushButton *OnboardingBlocks::primaryButton(const QString &title, int width, std::function<void()> action) const
{
    auto *button = new QPushButton(title);
    button->setObjectName(QStringLiteral("primaryButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(faceFont(Face::rounded, 15.84 * 0.8, QFont::Bold, 0));
    const QColor accent = color(QuillaneUI::accent());
    // The style draws no disabled look of its own.
    button->setStyleSheet(QStringLiteral("#primaryButton{color:white;background:%1;border:none;border-radius:14px;"
                                         "padding:11px 20px;}#primaryButton:pressed{background:%2;}")
                              .arg(cssColor(accent), cssColor(accent, 0.92)));
    // The width callers give is the least: a longer title widens the button
    // instead of being cut at both ends.
    if (width > 0) {
        button->setMinimumWidth(width);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QColor glow = accent;
    glow.setAlphaF(0.22f);
    addShadow(button, glow, 16, 6);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton *OnboardingBlocks::secondaryButton(const QString &title, std::function<void()> action) const
{
    auto *button = new QPushButton(title);
    button->setObjectName(QStringLiteral("secondaryButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(faceFont(Face::rounded, 12.96, QFont::DemiBold, 0));
    button->setStyleSheet(
        QStringLiteral(
            "#secondaryButton{color:%1;background:%2;border:1px solid %3;border-radius:12px;padding:9px 14px;}"
            "#secondaryButton:pressed{background:%4;}")
            .arg(cssColor(color(QuillaneUI::primaryText())), cssColor(color(QuillaneUI::surface()), 0.86),
                 cssColor(color(QuillaneUI::border())), cssColor(color(QuillaneUI::surface()))));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

} // namespace quillane::ui::onboarding
