/*
 * Lays out two themed labels in one row, both owned by the row; only the value's colour source and
 * font are the caller's choice.
 */
#include "ui/kit/MetricRow.h"

#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneUI.h"

#include <QHBoxLayout>

namespace quillane::ui {

MetricRow::MetricRow(const QString &label, const QString &value, bool monospaced, ThemedLabel::ColorSource valueColor,
                     QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new ThemedLabel(
        label, [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::body(), this);
    m_value = new ThemedLabel(value, std::move(valueColor),
                              monospaced ? QuillaneFonts::monospaced(13) : QuillaneFonts::body(), this);
    layout->addWidget(m_label, 0, Qt::AlignBaseline);
    // The stretch takes the spare width, so the value keeps to the right edge when its text
    // changes.
    layout->addStretch(1);
    layout->addWidget(m_value, 0, Qt::AlignBaseline);
}

} // namespace quillane::ui
