#include "ui/scenes/WindowRegistry.h"

#include "ui/kit/QuillaneTheme.h"

#include <QVBoxLayout>

namespace quillane::ui {

WindowRegistry::WindowRegistry(QObject *parent)
    : QObject(parent)
{
}

WindowRegistry::~WindowRegistry()
{
    for (Scene &scene : m_scenes) {
        delete scene.window.data();
    }
}

void WindowRegistry::registerScene(const QString &identifier, const QString &title, ContentFactory content)
{
    m_scenes.insert(identifier, Scene{title, std::move(content), {}});
}

void WindowRegistry::setContentFactory(const QString &identifier, ContentFactory content)
{
    auto found = m_scenes.find(identifier);
    if (found != m_scenes.end()) {
        found->content = std::move(content);
    }
}

QWidget *WindowRegistry::window(const QString &identifier) const
{
    const auto found = m_scenes.constFind(identifier);
    return found == m_scenes.constEnd() ? nullptr : found->window.data();
}

QWidget *WindowRegistry::openWindow(const QString &identifier)
{
    auto found = m_scenes.find(identifier);
    if (found == m_scenes.end()) {
        return nullptr;
    }
    Scene &scene = *found;
    if (!scene.window) {
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(identifier + QStringLiteral("Window"));
        window->setWindowTitle(scene.title);
        QuillaneTheme::applyTo(window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        if (QWidget *content = scene.content ? scene.content() : nullptr) {
            layout->addWidget(content);
            // The window follows its content's size.
            layout->setSizeConstraint(QLayout::SetMinimumSize);
            window->adjustSize();
        } else {
            window->resize(480, 320);
        }
        scene.window = window;
    }
    QWidget *window = scene.window;
    const bool onScreen = window->isVisible();
    window->showNormal();
    window->raise();
    // A window being shown now gets the focus from the window manager as it
    // maps it. Asked for here, the focus would be requested again only once
    // this program has handled the map, which on a busy machine can be
    // seconds after the user went on to another window, and would pull the
    // focus back from it.
    if (onScreen) {
        window->activateWindow();
    }
    return window;
}

} // namespace quillane::ui
