#include "ui/settings/SettingsRows.h"

#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsControls.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>
#include <QVBoxLayout>

#include <algorithm>

namespace quillane::ui {

namespace {
ColorScheme scheme()
{
    return QuillaneTheme::instance().scheme();
}

} // namespace

SettingsSwitch::SettingsSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString());
    trackKeyboardFocus(this);
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { update(); });
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const ColorScheme current = scheme();
    // The track, on or off, stands out from the surface at 3 : 1, so the
    // switch is seen as one; the white knob then stands out from the track.
    const QColor off =
        current == ColorScheme::dark ? QuillaneUI::neutral().resolve(current) : QColor::fromRgbF(0.60f, 0.62f, 0.66f);
    const QColor tone = isChecked() ? QuillaneUI::accent().resolve(current) : off;
    QColor fill = readableOnFill(tone, Qt::transparent, current, minimumMarkContrast);
    QColor rim = fill;
    if (!isEnabled()) {
        fill = withOpacity(fill, 0.45);
        rim = withOpacity(rim, 0.45);
    }
    painter.setPen(QPen(rim, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(235, 235, 235));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // In the text colour: an accent ring would vanish into the accent track of a switch that is on.
    if (hasKeyboardFocus(*this)) {
        painter.setPen(QPen(QuillaneUI::primaryText().resolve(current), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), (height() - 2) / 2.0, (height() - 2) / 2.0);
    }
}

SettingsToggleRow::SettingsToggleRow(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_switch(new SettingsSwitch(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *titleLabel = new ThemedLabel(
        title, [] { return QuillaneUI::primaryText().resolved(); }, QuillaneFonts::system(13, QFont::DemiBold));
    auto *subtitleLabel = new ThemedLabel(
        subtitle, [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::caption());
    subtitleLabel->setWordWrap(true);
    // Only hidden, never shown here: shown before it has a parent, the label
    // was a window of its own for a moment, which took the focus from the
    // window whose tab was being built.
    if (subtitle.isEmpty()) {
        subtitleLabel->hide();
    }
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    // The switch sits at the top of the row, 2 pixels down, however tall the text grows.
    auto *switchColumn = new QVBoxLayout;
    switchColumn->setContentsMargins(0, 2, 0, 0);
    switchColumn->addWidget(m_switch);
    switchColumn->addStretch(1);
    row->addLayout(switchColumn);
    m_switch->setAccessibleName(title);
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { Q_EMIT toggled(on); });
}

void SettingsToggleRow::setOn(bool on)
{
    if (m_switch->isChecked() != on) {
        m_switch->setChecked(on);
    }
}

SettingsAccessoryRow::SettingsAccessoryRow(const QString &title, QWidget *accessory, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *label = new ThemedLabel(
        title, [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::body());
    label->setWordWrap(true);
    row->addWidget(label, 1);
    row->addSpacing(12);
    row->addWidget(accessory, 0, Qt::AlignVCenter);
}

namespace {

QColor fieldFill(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor::fromRgbF(0.16f, 0.17f, 0.15f) : QColor::fromRgbF(1, 1, 1, 0.78f);
}

// The field's text and its placeholder (often its only label) in colours
// that read on its fill.
void setFieldPalette(QWidget *field, ColorScheme scheme)
{
    QPalette palette = field->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, QuillaneUI::primaryText().resolve(scheme));
        palette.setColor(
            group, QPalette::PlaceholderText,
            readableOnFill(QuillaneUI::mutedText().resolve(scheme), fieldFill(scheme), scheme, minimumTextContrast));
    }
    field->setPalette(palette);
}

} // namespace

QString settingsTextFieldStyleSheet(const char *widgetClass, ColorScheme scheme)
{
    const QColor fill = fieldFill(scheme);
    // The border is all that shows where the field is: 3 : 1 on the surface.
    const QColor border = QuillaneUI::controlOutline().resolve(scheme);
    // The focused field is ringed in the accent, its border a pixel wider and
    // its padding a pixel narrower, so the text does not move. The text's
    // colours come from the window's palette: a style sheet's colour would
    // also set the placeholder, at half of it, too faint to read.
    return QStringLiteral("%1 { font-size: 14px; background: %2; border: 1px solid %3; "
                          "border-radius: 12px; padding: 9px 11px; }"
                          "%1:focus { border: 2px solid %4; padding: 8px 10px; }")
        .arg(QLatin1String(widgetClass), cssColor(fill), cssColor(border), cssColor(focusRingColor(fill, scheme)));
}

SettingsTextField::SettingsTextField(const QString &placeholder, QWidget *parent)
    : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    // A screen reader names the field by what it asks for.
    setAccessibleName(placeholder);
    restyle();
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { restyle(); });
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (text() != m_committed) {
            m_committed = text();
            Q_EMIT committed(m_committed);
        }
    });
}

void SettingsTextField::showText(const QString &value)
{
    if (hasFocus() && isModified()) {
        return;
    }
    m_committed = value;
    if (text() != value) {
        setText(value);
        showStart();
    }
}

void SettingsTextField::showStart()
{
    // An address or a path is read from its start (the host, the first
    // folder); setText leaves the cursor, and with it the view, at the end.
    if (!hasFocus()) {
        setCursorPosition(0);
    }
}

void SettingsTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Typing continues the text, as it did before it was shown from its
    // start; a click places the cursor itself, and Tab selects it all.
    if (event->reason() != Qt::MouseFocusReason && !hasSelectedText()) {
        end(false);
    }
}

void SettingsTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Leaving the window for a moment keeps the place being edited.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        showStart();
    }
}

void SettingsTextField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
}

void SettingsTextField::restyle()
{
    setStyleSheet(settingsTextFieldStyleSheet("QLineEdit", scheme()));
    // After the style sheet, which puts back the palette it first found.
    setFieldPalette(this, scheme());
}

SettingsTextArea::SettingsTextArea(const QString &placeholder, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Lines wrap, so only a vertical bar can show: past four lines, in the window's colours.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBar(verticalScrollBar());
    restyle();
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { restyle(); });
    connect(document(), &QTextDocument::contentsChanged, this, [this] { followLineCount(); });
}

QSize SettingsTextArea::sizeHint() const
{
    return {QPlainTextEdit::sizeHint().width(), heightForLines(std::clamp(m_lines, 2, 4))};
}

QSize SettingsTextArea::minimumSizeHint() const
{
    return {QPlainTextEdit::minimumSizeHint().width(), heightForLines(2)};
}

void SettingsTextArea::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // Another width wraps the text into another number of lines.
    followLineCount();
}

int SettingsTextArea::wrappedLineCount() const
{
    int lines = 0;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Lays the block out at the field's width when it is not yet.
        layout->blockBoundingRect(block);
        lines += std::max(1, block.layout()->lineCount());
    }
    return std::max(1, lines);
}

void SettingsTextArea::followLineCount()
{
    const int lines = wrappedLineCount();
    if (lines != m_lines) {
        m_lines = lines;
        updateGeometry();
    }
}

int SettingsTextArea::heightForLines(int lines) const
{
    ensurePolished();
    // The text edit shows a line only whole, between the document's margins
    // (and one pixel more), inside the frame and padding of the style sheet.
    const QTextBlock first = document()->begin();
    document()->documentLayout()->blockBoundingRect(first);
    const qreal lineHeight = first.layout()->lineCount() > 0 ? first.layout()->lineAt(0).height()
                                                             : QFontMetricsF(document()->defaultFont()).lineSpacing();
    const int text = qCeil(lines * lineHeight + 2 * document()->documentMargin()) + 1;
    return text + (height() - contentsRect().height());
}
void SettingsTextArea::restyle()
{
    setStyleSheet(settingsTextFieldStyleSheet("QPlainTextEdit", scheme()));
    // After the style sheet, which puts back the palette it first found.
    setFieldPalette(this, scheme());
}

SettingsLabeledField::SettingsLabeledField(const QString &title, const QString &placeholder, QWidget *parent)
    : QWidget(parent)
    , m_field(new SettingsTextField(placeholder, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new ThemedLabel(
        title, [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::caption(QFont::DemiBold)));
    column->addWidget(m_field);
    m_field->setAccessibleName(title);
}

SettingsFilledButton::SettingsFilledButton(const QString &title, DynamicColor background, QWidget *parent)
    : QPushButton(title, parent)
    , m_background(std::move(background))
{
    setFont(QuillaneFonts::system(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    trackKeyboardFocus(this);
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { update(); });
}

void SettingsFilledButton::setBackground(DynamicColor background)
{
    m_background = std::move(background);
    update();
}

double SettingsFilledButton::fillOpacity(bool pressed, ColorScheme scheme)
{
    return filledButtonFillOpacity(pressed, scheme);
}

QSize SettingsFilledButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 16};
}

void SettingsFilledButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ColorScheme current = scheme();
    paintFilledButton(painter, rect(), text(), font(), m_background.resolve(current),
                      {isEnabled(), false, isDown(), hasKeyboardFocus(*this)}, current);
}

QPushButton *makeBorderedButton(const QString &title, QWidget *parent)
{
    return new SettingsBorderedButton(title, std::nullopt, parent);
}

} // namespace quillane::ui
