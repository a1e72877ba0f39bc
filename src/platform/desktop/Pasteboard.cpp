#include "platform/desktop/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quillane::desktop {

bool QtPasteboard::setText(const QString &text)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) {
        return false;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text;
}

QString QtPasteboard::text()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return {};
    }
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace quillane::desktop
