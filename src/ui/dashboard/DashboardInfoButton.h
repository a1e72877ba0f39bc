#pragma once

// The small "info.circle" button of the analytics panel headers: its tool tip
// is the title, and a press opens a 280-wide popover with the title and the
// body text below the button; pressing again or closing it hides it.

#include <QPointer>
#include <QToolButton>

namespace quillane::ui::dashboard {

class DashboardInfoButton : public QToolButton {
    Q_OBJECT

public:
    DashboardInfoButton(QString title, QString bodyText, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString bodyText() const { return m_bodyText; }
    bool isPresented() const { return m_popover && m_popover->isVisible(); }
    QWidget *popover() const { return m_popover; }

    void setPresented(bool presented);

private:
    QString m_title;
    QString m_bodyText;
    QPointer<QWidget> m_popover;
};

} // namespace quillane::ui::dashboard
