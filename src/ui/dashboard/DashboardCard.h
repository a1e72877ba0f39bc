#pragma once

// The two dashboard cards: the standard card (gradient, thin border, radius
// 16) every tab uses, and the hero card with the accent treatment that holds
// the next best action. Content goes into `contentLayout()`: a vertical
// stack inset 20, spacing 10. Both read the palette when they paint.

#include <QWidget>

#include <optional>
#include <utility>

class QVBoxLayout;

namespace quillane::ui::dashboard {

class DashboardCard : public QWidget {
    Q_OBJECT

public:
    enum class Kind { standard, hero };

    explicit DashboardCard(Kind kind, std::optional<int> minHeight = std::nullopt, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    QVBoxLayout *m_layout;
};

DashboardCard *dashboardSurfaceCard(std::optional<int> minHeight = std::nullopt);
DashboardCard *dashboardHeroCard(std::optional<int> minHeight = std::nullopt);
// The standard card's gradient, top-left to bottom-right, for the scheme in force.
std::pair<QColor, QColor> dashboardCardGradient();

} // namespace quillane::ui::dashboard
