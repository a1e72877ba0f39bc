#pragma once

#include "platform/desktop/AccessibleTextEditor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QHash>

#include <memory>

namespace quillane::desktop {

// The accessibility interface of Linux desktops: the AT-SPI 2 protocol on the
// accessibility bus, spoken through Qt D-Bus with asynchronous calls. Nothing
// blocks the event loop, and no second thread shares state with it (libatspi
// attaches its per-application connections to the default GLib context, which
// the application's own event loop runs, so it cannot be kept off that thread).
// Main thread.
class AtspiTextEditor : public AccessibleTextEditor {
public:
    // How long a call may wait for its answer, and how long the read-back
    // after an unanswered write may wait (shorter: the application is known to
    // be slow, and the user is waiting). The whole attempt gets
    // `findBudgetMs`: finding and reading the focused element past it ends in
    // the caller's paste. After a write the value is read back until it shows
    // it: after a write the application refused, for the rest of that time but
    // at least `settleMs`; after one it took without refusing (it may apply it
    // from a timer of its own), for `lateWriteMs` from the write, past which it
    // is not known whether the write went in. An element that shows the write
    // at once pays for neither. Reading the focused element without writing
    // gets `readBudgetMs`: only the reading tells whether a paste may go and
    // whether it arrived, and it must hold where a browser's page of
    // thousands of rows takes seconds to name its focused field on a busy
    // machine. Every call ends as soon as it is answered, so only an
    // application whose answer is pending is waited for that long.
    struct Timing {
        int callTimeoutMs = 1500;
        int readBackTimeoutMs = 500;
        int findBudgetMs = 150;
        // Once the field is found, reading where its caret and selection are
        // may take this long: on a busy machine its answers lag behind, and
        // the paste that would follow waits on the same field all the same.
        int foundReadMs = 3000;
        int readBudgetMs = 12000;
        // How long a reading asks again an application that answers that
        // nothing has the focus, or that it has no window: a window just shown
        // names its focus a moment later.
        int nothingFocusedRetryMs = 700;
        int settleMs = 50;
        int lateWriteMs = 1000;
    };

    AtspiTextEditor();
    explicit AtspiTextEditor(Timing timing);
    ~AtspiTextEditor() override;

    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<TextEditResult> editFocusedText(qint64 processIdentifier, TextEditPlanner planner) override;

    QCoro::Task<FocusedTextRead> focusedText(qint64 processIdentifier) override;
    QCoro::Task<std::optional<FocusedText>> readAgain(TextElement element, int timeoutMs) override;
    QCoro::Task<std::optional<QStringList>> textsBefore(TextElement element, int count, int timeoutMs) override;
    void abandonWaits() override;
    void resumeWaits() override;
    void setAnswerWaitObserver(AnswerWaitObserver observer) override { m_answerWaitObserver = std::move(observer); }

    // An object on the accessibility bus.
    struct Reference {
        QString service;
        QDBusObjectPath path;
    };

private:
    struct Element;
    QCoro::Task<bool> connectBus();
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message, int timeoutMs);
    QCoro::Task<QDBusMessage> send(QDBusMessage message, int timeoutMs);
    // Whether `pending` was answered within `timeoutMs` (-1: its own time-out)
    // and before abandonWaits().
    QCoro::Task<bool> answered(QDBusPendingCall pending, qint64 timeoutMs);
    static QDBusMessage abandonedReply();
    QCoro::Task<QList<QDBusMessage>> sendAll(QList<QDBusMessage> messages, QDeadlineTimer deadline);
    QCoro::Task<std::optional<Element>> focusedTextElement(qint64 processIdentifier, QDeadlineTimer deadline);
    QCoro::Task<std::optional<Reference>> applicationOf(qint64 processIdentifier, QDeadlineTimer deadline);
    // `namedNothing`: the window answered that nothing in it has the focus.
    QCoro::Task<std::optional<Reference>> focusedIn(Reference window, QDeadlineTimer deadline, bool *namedNothing);
    QCoro::Task<std::optional<Reference>> walkForFocused(Reference window, QDeadlineTimer deadline);
    QCoro::Task<std::optional<FocusedText>> readText(Element element, QDeadlineTimer deadline);
    // The parent of `node` and the index of `node` among its children.
    struct PlaceInParent {
        Reference parent;
        int index = -1;
    };
    QCoro::Task<std::optional<PlaceInParent>> placeInParent(Reference node, QDeadlineTimer deadline);
    // Marks in `text` a selection that goes on into the paragraph before or
    // after the element; whether it does, nothing when that is not known in time.
    QCoro::Task<std::optional<bool>> markSelectionBeyond(Element element, FocusedText *text, QDeadlineTimer deadline);
    enum class WriteAnswer { accepted, refused, unanswered };
    QCoro::Task<WriteAnswer> write(QDBusMessage message);
    QCoro::Task<TextEditResult> writeRange(TextElement element, FocusedText current, TextEdit edit,
                                           QDeadlineTimer deadline, FocusedText *last);
    QCoro::Task<TextEditResult> writeWhole(TextElement element, FocusedText current, TextEdit edit,
                                           QDeadlineTimer deadline, FocusedText *last);
    QCoro::Task<TextEditResult> putBack(TextElement element, FocusedText before, TextRange removed, FocusedText now);
    QCoro::Task<TextEditResult> confirmEdit(TextElement element, FocusedText before, TextEdit edit, QString deletedOnly,
                                            WriteAnswer answer, QDeadlineTimer deadline, FocusedText *last);
    QCoro::Task<void> moveCaret(TextElement element, QString value, TextRange selection, OffsetUnits units);

    Timing m_timing;
    std::unique_ptr<QDBusConnection> m_bus;
    // The process behind each application's connection; a unique bus name is
    // never reused while the bus runs.
    QHash<QString, qint64> m_processOfService;
    // Calls that got no answer in time, so far.
    quint64 m_silences = 0;
    // Calls of abandonWaits(), so far, and whether waits stay abandoned.
    quint64 m_abandons = 0;
    bool m_abandoned = false;
    AnswerWaitObserver m_answerWaitObserver;
    // Tells the observer of a wait for an answer while it lives.
    class AnswerWait;
    // The last search of a window for its focus. A browser answers in turn:
    // asked again while it still works on the first, it would answer the
    // second only after both. A search left unanswered by its caller's
    // deadline is still awaited by the next one of that window.
    struct Search {
        Reference window;
        QDBusPendingCall call;
    };
    std::optional<Search> m_search;
};

} // namespace quillane::desktop
