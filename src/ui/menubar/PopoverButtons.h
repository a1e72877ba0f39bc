#pragma once

// The popover's own painted buttons: square symbol buttons (record button and
// footer icons) and the dashboard button. Colours are read when painting, so
// they follow the scheme and the state.

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace quillane::ui {

class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QString symbol;
        QColor foreground;
        QColor background;
        QColor stroke;
    };

    SymbolButton(int side, qreal cornerRadius, int symbolPixelSize, QWidget *parent = nullptr);

    void setLook(const Look &look);
    const Look &look() const { return m_look; }
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    qreal m_cornerRadius;
    int m_symbolPixelSize;
    Look m_look;
};

// A filled accent button with white text (the setup call to action).
class ProminentButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ProminentButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class DashboardButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit DashboardButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quillane::ui
