#pragma once

#include "core/DictationServices.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/TargetFocuser.h"

#include <QTimer>

#include <qcorotask.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace quillane::insertion {

// Types a finished transcript into another application and can later swap it
// for another text. The target is brought to the front first; the text is then
// written into the focused editable text through the accessibility interface,
// else put on the clipboard and pasted with synthesised keys (Ctrl+V; in
// terminal emulators Shift+Insert, the words on the primary selection too),
// else pasted through xdotool. Text in a
// terminal is never replaced (the selection keys would reach the shell). Nothing is
// typed unless the target is verified to be the frontmost application, nor
// while the screen is locked (the text is then left on the clipboard). An
// accessibility write the field took, or left unanswered, is never followed by
// a paste: one it does not show in time is reported as not known to have
// arrived, with the words on the clipboard. Nothing is typed into a focused
// text that says it takes none (a read-only view): the words are left on the
// clipboard, whichever look finds it so: the quick one for a write, or the
// patient one before a paste. A replacement whose old words were deleted
// while the new ones did not go in never selects backwards with keys. A paste
// into a field the accessibility interface can read counts only once the
// field shows the words where its caret or selection was (lines pasted into a
// document's paragraph, by the paragraphs they made); one that does not show
// them in time, or a field that could not be read before the keys, is
// reported as not known to have arrived. So is a paste into a terminal with no
// readable field that does not ask for the words in time. An insertion that
// waits on its target for a while (a call it has not answered, a page that
// says it is busy, a terminal or field yet to take the paste) says so while
// it waits. Every wait of an insertion ends at once on cancel(): nothing is
// typed after that, and the words stay on the clipboard. Insertions and
// replacements run one at a time, in the order they were asked for: one
// asked for while another runs waits its turn, so the two never share the
// clipboard, the focus or a cancel. cancel() ends the one under way; one
// waiting its turn begins afterwards as asked.
// Holds no state between calls but the cancels and that line; main thread.
class TextInsertionService : public TextInserting {
public:
    struct Timing {
        TargetFocuser::Timing focus;
        std::chrono::milliseconds beforePaste{140};
        std::chrono::milliseconds afterSelection{90};
        // How long a readable field may take to show a paste, and how often
        // it is read meanwhile.
        std::chrono::milliseconds pasteArrival{3000};
        std::chrono::milliseconds arrivalPoll{20};
        // How long an application that named nothing focused may take to ask
        // for the words after the paste keys: it answered, so it is not busy.
        std::chrono::milliseconds pasteRequest{600};
        // How long a wait on the target lasts before the user is told which
        // application it waits on.
        std::chrono::milliseconds waitNotice{500};
    };

    // Tells the wait observer which application is waited on once a wait on
    // it has lasted a while, and that the wait is over when it ends. Waits
    // nest: `enter` and `leave` pair up. Main thread.
    class WaitNotice {
    public:
        explicit WaitNotice(std::chrono::milliseconds after);
        WaitNotice(const WaitNotice &) = delete;
        WaitNotice &operator=(const WaitNotice &) = delete;
        void setObserver(WaitObserver observer) { m_observer = std::move(observer); }
        // An insertion into `application` begins, or is over.
        void start(QString application);
        void finish();
        void enter();
        void leave();

    private:
        void tell();
        void endWait();

        std::chrono::milliseconds m_after;
        WaitObserver m_observer;
        QString m_application;
        QTimer m_due;
        QTimer m_over;
        int m_depth = 0;
        bool m_active = false;
        bool m_told = false;
        // Came due in the moment's gap after a wait.
        bool m_overdue = false;
    };

    // The insertions and replacements asked for and not ended, oldest (the
    // one under way) first. Closed when the service goes, while some may
    // still wait their turn.
    struct Line {
        std::deque<quint64> turns;
        quint64 nextTurn = 0;
        bool closed = false;
    };

    explicit TextInsertionService(desktop::DesktopAccess desktop);
    TextInsertionService(desktop::DesktopAccess desktop, Timing timing);
    ~TextInsertionService() override;
    TextInsertionService(const TextInsertionService &) = delete;
    TextInsertionService &operator=(const TextInsertionService &) = delete;

    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override;
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession session, QString replacement) override;
    void cancel() override;
    void setWaitObserver(WaitObserver observer) override { m_notice.setObserver(std::move(observer)); }

    // The steps, public so that each can be exercised on its own.
    QCoro::Task<bool> insertIntoFocusedElement(QString text, std::optional<TargetApplication> target);
    QCoro::Task<void> paste(QString text, std::optional<TargetApplication> target);
    QCoro::Task<bool> replaceFocusedElementText(QString text, std::optional<TargetApplication> target,
                                                QString expectedInsertedText);
    void postShiftSelectionLeft(qsizetype characterCount);

    TargetFocuser &focuser() { return m_focuser; }

private:
    // The process whose focused element may be written: the frontmost
    // application, and only when it is the target (when there is one).
    std::optional<desktop::RunningApplication> writableFrontmost(const std::optional<TargetApplication> &target);
    void ensureStillFrontmost(const std::optional<TargetApplication> &target);
    // Throws while the screen is locked, leaving `text` on the clipboard.
    void refuseWhileLocked(const QString &text);
    // Throws when `application` is a terminal emulator: replacing text there
    // would type escape sequences into the shell.
    static void refuseTerminal(const desktop::RunningApplication &application,
                               const std::optional<TargetApplication> &target);
    // Throws, for a focused element that reported it takes no text (a
    // read-only view), leaving `text` on the clipboard; a terminal's is
    // pasted into.
    void refuseReadOnly(const desktop::RunningApplication &owner, const QString &text,
                        const std::optional<TargetApplication> &target);
    // Whether an accessibility write went in; throws when that is unknown,
    // leaving `text` on the clipboard.
    bool written(desktop::TextEditResult result, const QString &text, const std::optional<TargetApplication> &target);
    QCoro::Task<void> fallbackXdotoolPaste(desktop::KeyboardSynthesizer::PasteKeys keys);
    // The paste; with `confirm`, once the keys are sent, waits until the
    // target's focused field, when it can be read, shows the words where its
    // caret or selection was, and throws QuillaneError::unconfirmed when it
    // does not in time. A field that did not answer before the paste gives no
    // place to look at: that paste is not known to have arrived.
    QCoro::Task<void> pasteInto(QString text, std::optional<TargetApplication> target, bool confirm);
    QCoro::Task<void> confirmArrival(qint64 processIdentifier, desktop::FocusedText before, QString text,
                                     std::optional<TargetApplication> target);
    // Until a window of `application` asks for the words, the first
    // `earlierRequests` requests of this transcript left aside; throws
    // QuillaneError::unconfirmed when none does in time.
    QCoro::Task<void> confirmTaken(desktop::RunningApplication application, qsizetype earlierRequests,
                                   std::optional<TargetApplication> target, std::chrono::milliseconds within);
    [[noreturn]] static void reportUnconfirmedPaste(const std::optional<TargetApplication> &target, const QString &why);
    [[noreturn]] static void reportNotKnown(const std::optional<TargetApplication> &target, bool onClipboard);
    bool cancelled() const { return m_cancels != m_cancelsAtStart; }
    // An insertion or replacement begins: cancel() from now on ends it.
    void beginRun();
    // Every wait of an insertion that is not a wait for an application's
    // answer: it ends early once cancel() is called.
    QCoro::Task<void> pause(std::chrono::milliseconds duration);
    // Whether the request for the words came from `application`.
    bool isAskedBy(const desktop::Pasteboard::Request &request, const desktop::RunningApplication &application);
    // Throws OperationCancelled once cancel() was called, leaving `text` on
    // the clipboard.
    void throwIfCancelled(const QString &text);

    desktop::DesktopAccess m_desktop;
    Timing m_timing;
    TargetFocuser m_focuser;
    WaitNotice m_notice;
    // cancel() calls so far, and their number when the running insertion began.
    quint64 m_cancels = 0;
    quint64 m_cancelsAtStart = 0;
    std::shared_ptr<Line> m_line = std::make_shared<Line>();
};

} // namespace quillane::insertion
