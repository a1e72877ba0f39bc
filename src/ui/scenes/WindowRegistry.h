#pragma once

// The application's ordinary windows, one per identifier ("settings",
// "dashboard"), each with its exact title. Opening an identifier a second
// time shows the same window again. A window's content comes from a factory
// its own area registers; until then the window is empty.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace quillane::ui {

class WindowRegistry : public QObject {
    Q_OBJECT

public:
    using ContentFactory = std::function<QWidget *()>;

    explicit WindowRegistry(QObject *parent = nullptr);
    ~WindowRegistry() override;

    void registerScene(const QString &identifier, const QString &title, ContentFactory content = {});
    // Used when the window is next created (a window already built keeps its content).
    void setContentFactory(const QString &identifier, ContentFactory content);

    // Creates the window on first use and shows it; null for an unknown identifier.
    QWidget *openWindow(const QString &identifier);
    // The window when it has been created, else null.
    QWidget *window(const QString &identifier) const;

private:
    struct Scene {
        QString title;
        ContentFactory content;
        QPointer<QWidget> window;
    };
    QHash<QString, Scene> m_scenes;
};

} // namespace quillane::ui
