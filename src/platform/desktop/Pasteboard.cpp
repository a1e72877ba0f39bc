#include "platform/desktop/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace quillane::desktop {

namespace {

// Requests kept between two transcripts: a paste makes one or two, a
// clipboard manager a few more; an application that keeps asking is not
// remembered without end.
constexpr qsizetype maxRequests = 256;

bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

void QtPasteboard::watchRequests()
{
    // Qt answers the requests itself; the filter only looks at them and lets
    // them through.
    if (!m_watching) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_watching = true;
    }
}

bool QtPasteboard::setText(const QString &text)
{
    if (!hasGuiApplication()) {
        return false;
    }
    watchRequests();
    m_requests.clear();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text;
}

QString QtPasteboard::text()
{
    if (!hasGuiApplication()) {
        return {};
    }
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

bool QtPasteboard::setPrimaryText(const QString &text)
{
    if (!hasGuiApplication()) {
        return false;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        return false;
    }
    watchRequests();
    clipboard->setText(text, QClipboard::Selection);
    return clipboard->text(QClipboard::Selection) == text;
}

QList<Pasteboard::Request> QtPasteboard::requests()
{
    return m_requests;
}

bool QtPasteboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
        return false;
    }
    const auto *request = static_cast<const xcb_selection_request_event_t *>(message);
    if (m_requests.size() < maxRequests) {
        m_requests.append(Request{request->requestor, request->target});
    }
    return false;
}

} // namespace quillane::desktop
