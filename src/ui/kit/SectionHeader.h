#pragma once

// A section's title in large serif type, with an optional caption below.

#include <QString>
#include <QWidget>

namespace quillane::ui {

class ThemedLabel;

class SectionHeader : public QWidget {
    Q_OBJECT

public:
    SectionHeader(const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    // Null when there is no subtitle or it is empty.
    ThemedLabel *subtitleLabel() const { return m_subtitle; }
    ThemedLabel *titleLabel() const { return m_title; }

private:
    ThemedLabel *m_title;
    ThemedLabel *m_subtitle = nullptr;
};

} // namespace quillane::ui
