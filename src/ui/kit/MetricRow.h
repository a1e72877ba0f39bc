#pragma once

// A label on the left and its value on the right.

#include "ui/kit/ThemedLabel.h"

#include <QWidget>

namespace quillane::ui {

class MetricRow : public QWidget {
    Q_OBJECT

public:
    MetricRow(const QString &label, const QString &value, bool monospaced, ThemedLabel::ColorSource valueColor,
              QWidget *parent = nullptr);

    void setValue(const QString &value) { m_value->setTextIfChanged(value); }
    ThemedLabel *labelLabel() const { return m_label; }
    ThemedLabel *valueLabel() const { return m_value; }

private:
    ThemedLabel *m_label;
    ThemedLabel *m_value;
};

} // namespace quillane::ui
