/*
 * Stacks a title and an optional wrapping caption without outer margins, giving each label a
 * function that resolves its colour instead of a fixed colour.
 */
#include "ui/kit/SectionHeader.h"

#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/kit/ThemedLabel.h"

#include <QVBoxLayout>

namespace quillane::ui {

SectionHeader::SectionHeader(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_title = new ThemedLabel(
        title, [] { return QuillaneUI::primaryText().resolved(); }, QuillaneFonts::serif(22), this);
    layout->addWidget(m_title);
    // An empty subtitle creates no label, so `m_subtitle` stays null and no spacing is added.
    if (!subtitle.isEmpty()) {
        m_subtitle = new ThemedLabel(
            subtitle, [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::caption(), this);
        m_subtitle->setWordWrap(true);
        layout->addWidget(m_subtitle);
    }
}

} // namespace quillane::ui
