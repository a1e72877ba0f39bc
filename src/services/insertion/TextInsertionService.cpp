#include "services/insertion/TextInsertionService.h"

#include "services/insertion/TargetMatching.h"
#include "services/insertion/TextEditPlanning.h"
#include "services/observability/QuillaneObservability.h"

#include <QElapsedTimer>
#include <QTimer>

#include <qcorotimer.h>

#include <algorithm>
#include <utility>

namespace quillane::insertion {

// What an application is being waited on keeps it waited on through a
// moment's gap: two calls in a row, or a page asked again after it said it is
// busy, are one wait.
constexpr std::chrono::milliseconds waitGap{50};

TextInsertionService::WaitNotice::WaitNotice(std::chrono::milliseconds after)
    : m_after(after)
{
    m_due.setSingleShot(true);
    m_over.setSingleShot(true);
    QObject::connect(&m_due, &QTimer::timeout, [this] {
        // Due in the gap after a wait: told only if the wait goes on.
        if (m_depth == 0) {
            m_overdue = true;
            return;
        }
        tell();
    });
    QObject::connect(&m_over, &QTimer::timeout, [this] { endWait(); });
}

void TextInsertionService::WaitNotice::tell()
{
    m_told = true;
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("text_insertion_waiting"),
                               QStringLiteral("waiting on ") + m_application);
    if (m_observer) {
        m_observer(m_application);
    }
}

void TextInsertionService::WaitNotice::start(QString application)
{
    finish();
    m_application = std::move(application);
    m_active = true;
}

void TextInsertionService::WaitNotice::finish()
{
    m_active = false;
    m_depth = 0;
    endWait();
}

void TextInsertionService::WaitNotice::enter()
{
    if (!m_active || m_depth++ > 0) {
        return;
    }
    if (m_over.isActive()) {
        m_over.stop();
        if (std::exchange(m_overdue, false)) {
            tell();
        }
    } else if (!m_told) {
        m_due.start(m_after);
    }
}

void TextInsertionService::WaitNotice::leave()
{
    if (!m_active || m_depth == 0 || --m_depth > 0) {
        return;
    }
    m_over.start(waitGap);
}

void TextInsertionService::WaitNotice::endWait()
{
    m_due.stop();
    m_over.stop();
    m_overdue = false;
    if (std::exchange(m_told, false) && m_observer) {
        m_observer(std::nullopt);
    }
}

namespace {

// A wait on the target application, told to the user once it has lasted a
// while.
class Waiting {
public:
    explicit Waiting(TextInsertionService::WaitNotice &notice)
        : m_notice(notice)
    {
        m_notice.enter();
    }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;
    ~Waiting() { m_notice.leave(); }

private:
    TextInsertionService::WaitNotice &m_notice;
};

// Ends the notice's insertion however the insertion ends.
class NoticeEpisode {
public:
    NoticeEpisode(TextInsertionService::WaitNotice &notice, QString application)
        : m_notice(notice)
    {
        m_notice.start(std::move(application));
    }
    NoticeEpisode(const NoticeEpisode &) = delete;
    NoticeEpisode &operator=(const NoticeEpisode &) = delete;
    ~NoticeEpisode() { m_notice.finish(); }

private:
    TextInsertionService::WaitNotice &m_notice;
};

// An insertion's place in the line of insertions, given up however it ends.
// It shares the line with the service, so one that ends after the service
// went (the program quits) gives up its place in a line still there.
class Turn {
public:
    explicit Turn(std::shared_ptr<TextInsertionService::Line> line)
        : m_line(std::move(line))
        , m_number(m_line->nextTurn++)
    {
        m_line->turns.push_back(m_number);
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    ~Turn() { m_line->turns.erase(std::find(m_line->turns.begin(), m_line->turns.end(), m_number)); }

    // Until every insertion or replacement asked for before this one has
    // ended. Polled, as the other waits of an insertion are: the one under
    // way ends at once on a cancel. Should the service go meanwhile, this
    // one ends untyped, touching nothing of the service.
    QCoro::Task<void> wait() const
    {
        const std::shared_ptr<TextInsertionService::Line> line = m_line;
        const quint64 number = m_number;
        while (line->turns.front() != number) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            if (line->closed) {
                throw OperationCancelled();
            }
        }
    }

private:
    std::shared_ptr<TextInsertionService::Line> m_line;
    quint64 m_number;
};

} // namespace

TextInsertionService::TextInsertionService(desktop::DesktopAccess desktop)
    : TextInsertionService(std::move(desktop), Timing{})
{
}

TextInsertionService::TextInsertionService(desktop::DesktopAccess desktop, Timing timing)
    : m_desktop(std::move(desktop))
    , m_timing(timing)
    , m_focuser(m_desktop.workspace, m_desktop.xdotool, timing.focus)
    , m_notice(timing.waitNotice)
{
    m_focuser.setStopped([this] { return cancelled(); });
    m_desktop.accessibility->setAnswerWaitObserver([this](bool waiting) {
        if (waiting) {
            m_notice.enter();
        } else {
            m_notice.leave();
        }
    });
}

TextInsertionService::~TextInsertionService()
{
    m_line->closed = true;
    m_desktop.accessibility->setAnswerWaitObserver({});
}

void TextInsertionService::cancel()
{
    ++m_cancels;
    m_desktop.accessibility->abandonWaits();
}

void TextInsertionService::beginRun()
{
    m_cancelsAtStart = m_cancels;
    m_desktop.accessibility->resumeWaits();
}

QCoro::Task<void> TextInsertionService::pause(std::chrono::milliseconds duration)
{
    // In short steps, each of which sees a cancel: a user's Cancel or press
    // ends it well within what the user can tell.
    constexpr std::chrono::milliseconds step{20};
    QElapsedTimer clock;
    clock.start();
    while (!cancelled()) {
        const std::chrono::milliseconds left = duration - std::chrono::milliseconds(clock.elapsed());
        if (left.count() <= 0) {
            break;
        }
        co_await QCoro::sleepFor(std::min(left, step));
    }
}

void TextInsertionService::throwIfCancelled(const QString &text)
{
    if (!cancelled()) {
        return;
    }
    const bool kept = m_desktop.pasteboard->setText(text);
    QuillaneObservability::log(TelemetryLevel::info, QStringLiteral("text_insertion_cancelled"),
                               kept ? QStringLiteral("nothing typed; transcript left on the clipboard")
                                    : QStringLiteral("nothing typed; transcript could not be put on the clipboard"));
    throw OperationCancelled();
}

QCoro::Task<InsertedTranscriptSession> TextInsertionService::insert(QString text,
                                                                    std::optional<TargetApplication> target)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        throw QuillaneError::emptyTranscription();
    }
    const Turn turn(m_line);
    co_await turn.wait();
    refuseWhileLocked(trimmed);
    beginRun();
    const NoticeEpisode episode(m_notice, target ? displayName(*target) : QStringLiteral("the target application"));
    try {
        // Brought forward, a target is waited on as it comes.
        const Waiting waiting(m_notice);
        co_await m_focuser.prepareTargetForInsertion(target);
    } catch (const QuillaneError &) {
        throwIfCancelled(trimmed);
        throw;
    }
    throwIfCancelled(trimmed);
    if (co_await insertIntoFocusedElement(trimmed, target)) {
        co_return InsertedTranscriptSession(target, trimmed);
    }
    throwIfCancelled(trimmed);
    co_await pasteInto(trimmed, target, true);
    co_return InsertedTranscriptSession(target, trimmed);
}

std::optional<desktop::RunningApplication> TextInsertionService::writableFrontmost(
    const std::optional<TargetApplication> &target)
{
    auto frontmost = m_desktop.workspace->frontmostApplication();
    if (!frontmost || frontmost->processIdentifier <= 0) {
        return std::nullopt;
    }
    if (target && !isTarget(*target, *frontmost)) {
        return std::nullopt;
    }
    return frontmost;
}

QCoro::Task<bool> TextInsertionService::insertIntoFocusedElement(QString text, std::optional<TargetApplication> target)
{
    if (!co_await m_desktop.accessibility->isTrusted()) {
        co_return false;
    }
    const auto owner = writableFrontmost(target);
    if (!owner) {
        co_return false;
    }
    desktop::TextEditPlanner planner = [text](const desktop::FocusedText &current) -> std::optional<desktop::TextEdit> {
        return planInsertion(current, text);
    };
    const auto result = co_await m_desktop.accessibility->editFocusedText(owner->processIdentifier, planner);
    if (result == desktop::TextEditResult::notEditable) {
        refuseReadOnly(*owner, text, target);
    }
    co_return written(result, text, target);
}

void TextInsertionService::refuseReadOnly(const desktop::RunningApplication &owner, const QString &text,
                                          const std::optional<TargetApplication> &target)
{
    // A terminal's screen is text it does not let anyone edit, and takes the
    // paste all the same.
    if (owner.isTerminalEmulator) {
        return;
    }
    // Keys into a view that takes no text would change nothing and pass for
    // typed words.
    const bool kept = m_desktop.pasteboard->setText(text);
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("text_insertion_refused_read_only"),
                               kept ? QStringLiteral("transcript left on the clipboard")
                                    : QStringLiteral("transcript could not be put on the clipboard"));
    const QString name = target ? displayName(*target) : QStringLiteral("the target application");
    const QString refused = QStringLiteral("The focused text in %1 cannot be edited; nothing was typed.").arg(name);
    throw QuillaneError::heldBack(kept ? refused + QStringLiteral(" The transcript is on the clipboard.") : refused);
}

bool TextInsertionService::written(desktop::TextEditResult result, const QString &text,
                                   const std::optional<TargetApplication> &target)
{
    // The application took the write and may still apply it: a paste now
    // could type the words a second time. The user has them all the same.
    // So too where it took the deletion of the selection and not the words
    // (put back or not): they may yet come.
    if (result == desktop::TextEditResult::undetermined || result == desktop::TextEditResult::restored
        || result == desktop::TextEditResult::removedOnly) {
        const bool kept = m_desktop.pasteboard->setText(text);
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("text_insertion_write_unconfirmed"),
                                   kept ? QStringLiteral("the field did not show the write; transcript left on the "
                                                         "clipboard")
                                        : QStringLiteral("the field did not show the write; transcript could not be "
                                                         "put on the clipboard"));
        reportNotKnown(target, kept);
    }
    return result == desktop::TextEditResult::written;
}

void TextInsertionService::refuseWhileLocked(const QString &text)
{
    if (!m_desktop.screenLocked || !m_desktop.screenLocked()) {
        return;
    }
    // The user's words must survive the lock: the clipboard keeps them, as it
    // does after any paste that could not go ahead.
    const bool kept = m_desktop.pasteboard->setText(text);
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("text_insertion_refused_screen_locked"),
                               kept ? QStringLiteral("transcript left on the clipboard")
                                    : QStringLiteral("transcript could not be put on the clipboard"));
    throw QuillaneError::heldBack(
        kept ? QStringLiteral("The screen is locked; nothing was typed. The transcript is on the clipboard.")
             : QStringLiteral("The screen is locked; nothing was typed."));
}

void TextInsertionService::ensureStillFrontmost(const std::optional<TargetApplication> &target)
{
    if (target && !m_focuser.isTargetFrontmost(*target)) {
        throw QuillaneError::processFailed(QStringLiteral("Lost focus on %1 before paste.").arg(displayName(*target)));
    }
}

QCoro::Task<void> TextInsertionService::paste(QString text, std::optional<TargetApplication> target)
{
    co_await pasteInto(std::move(text), std::move(target), false);
}

QCoro::Task<void> TextInsertionService::pasteInto(QString text, std::optional<TargetApplication> target, bool confirm)
{
    // The clipboard keeps the transcript afterwards; this application owns it,
    // and serves it from its event loop, until something else takes it.
    if (!m_desktop.pasteboard->setText(text)) {
        throw QuillaneError::processFailed(QStringLiteral("Could not put the transcript on the clipboard."));
    }
    QElapsedTimer waited;
    waited.start();
    // Synthesised keys are sent blind: keys that never reach the field, or a
    // target too busy to take them yet, would pass for typed words. What the
    // field holds now, read during the wait, tells afterwards.
    desktop::FocusedTextRead before;
    std::optional<desktop::RunningApplication> reader;
    if (confirm && co_await m_desktop.accessibility->isTrusted()) {
        reader = writableFrontmost(target);
        // A terminal's screen is no field the words are looked for in.
        if (reader && !reader->isTerminalEmulator) {
            before = co_await m_desktop.accessibility->focusedText(reader->processIdentifier);
        }
    }
    // The search for a field to write into may have run out of time before
    // the field said it takes no text; the look before the paste waits for
    // that answer.
    throwIfCancelled(text);
    if (reader && before.editable == false) {
        refuseReadOnly(*reader, text, target);
    }
    const auto left = m_timing.beforePaste - std::chrono::milliseconds(waited.elapsed());
    if (left.count() > 0) {
        co_await pause(left);
    }
    throwIfCancelled(text);
    // The wait gave the user time to switch away, or the screen time to lock;
    // keys go to whatever has focus.
    refuseWhileLocked(text);
    ensureStillFrontmost(target);
    const auto frontmost = m_desktop.workspace->frontmostApplication();
    const bool terminal = frontmost && frontmost->isTerminalEmulator;
    using PasteKeys = desktop::KeyboardSynthesizer::PasteKeys;
    const PasteKeys keys = terminal ? PasteKeys::shiftInsert : PasteKeys::controlV;
    if (terminal && !m_desktop.pasteboard->setPrimaryText(text)) {
        throw QuillaneError::processFailed(QStringLiteral("Could not put the transcript on the primary selection."));
    }
    const qsizetype earlierRequests = m_desktop.pasteboard->requests().size();

    m_desktop.keyboard->releaseHeldModifiers();
    if (m_desktop.keyboard->postPaste(keys) != desktop::KeyboardSynthesizer::Result::posted) {
        QuillaneObservability::log(TelemetryLevel::debug, QStringLiteral("text_insertion_xdotool_paste"));
        co_await fallbackXdotoolPaste(keys);
    }
    if (confirm && terminal) {
        // A terminal asks this application for the words when it takes the
        // paste: a key it does not paste with asks nothing, and words that
        // never came are not counted. What its screen shows tells nothing:
        // the program in it may not echo them (a password prompt), or not yet.
        const Waiting waiting(m_notice);
        co_await confirmTaken(*frontmost, earlierRequests, target, m_timing.pasteArrival);
    } else if (before.text) {
        const Waiting waiting(m_notice);
        co_await confirmArrival(reader->processIdentifier, *before.text, text, target);
    } else if (confirm && frontmost && before.namedNothing) {
        // Nothing had the focus: the keys reach whatever the window does with
        // them, most often nothing. Only a request for the words says they
        // were taken; a window that holds no field is not counted as typed
        // into.
        co_await confirmTaken(*frontmost, earlierRequests, target, m_timing.pasteRequest);
    } else if (before.unanswered) {
        // A busy target that could not be read in time is no target without a
        // readable field: sent keys are not yet arrived words. Without the
        // place they were sent to, nothing read afterwards tells them from
        // words the field already held.
        reportUnconfirmedPaste(target, QStringLiteral("the field did not answer before the paste"));
    }
}

// Until the field shows the words where its caret or selection was before.
QCoro::Task<void> TextInsertionService::confirmArrival(qint64 processIdentifier, desktop::FocusedText before,
                                                       QString text, std::optional<TargetApplication> target)
{
    QElapsedTimer clock;
    clock.start();
    // Lines pasted into a document's paragraph become paragraphs of their
    // own, the focus in the last: the words are looked for there and in the
    // paragraphs before it.
    const qsizetype lineBreaks = before.element.paragraph ? text.count(QLatin1Char('\n')) : 0;
    // A selection that went on into the paragraph beside the field joins the
    // two, and the field read before may be gone or left behind, as it is
    // where lines became paragraphs: the focus is looked for at each read.
    const bool joined = before.selectionGoesOnBefore || before.selectionGoesOnAfter || lineBreaks > 0;
    std::optional<desktop::TextElement> field =
        joined ? std::nullopt : std::optional<desktop::TextElement>(before.element);
    while (true) {
        // The field once found, read again: searching the application for its
        // focus each time would ask the very application that is busy pasting
        // to walk its windows. Only a field that no longer answers (replaced,
        // or the focus moved on) is searched for anew.
        std::optional<desktop::FocusedText> now;
        if (field) {
            const qint64 left = qMax<qint64>(0, m_timing.pasteArrival.count() - clock.elapsed());
            now = co_await m_desktop.accessibility->readAgain(*field,
                                                              int(qBound<qint64>(qint64(50), left, qint64(1000))));
        }
        if (!now) {
            const desktop::FocusedTextRead read = co_await m_desktop.accessibility->focusedText(processIdentifier);
            now = read.text;
            field = now && !joined ? std::optional(now->element) : std::nullopt;
        }
        // A busy application also answers now and then that nothing has the
        // focus: that is no arrival.
        if (now && pasteShownAt(*now, before, text)) {
            co_return;
        }
        if (now && lineBreaks > 0) {
            const qint64 left = qMax<qint64>(0, m_timing.pasteArrival.count() - clock.elapsed());
            const auto earlier = co_await m_desktop.accessibility->textsBefore(
                now->element, int(lineBreaks), int(qBound<qint64>(qint64(50), left, qint64(1000))));
            if (earlier && pasteShownInParagraphs(*now, *earlier, before, text)) {
                co_return;
            }
        }
        if (clock.elapsed() >= m_timing.pasteArrival.count() || cancelled()) {
            break;
        }
        co_await pause(m_timing.arrivalPoll);
    }
    reportUnconfirmedPaste(target,
                           cancelled() ? QStringLiteral("given up before the field showed the paste")
                                       : QStringLiteral("the field did not show the paste"));
}

QCoro::Task<void> TextInsertionService::confirmTaken(desktop::RunningApplication application, qsizetype earlierRequests,
                                                     std::optional<TargetApplication> target,
                                                     std::chrono::milliseconds within)
{
    // Asking only which forms the words come in is no paste yet.
    const xcb_atom_t forms = m_desktop.connection->atom("TARGETS");
    const xcb_atom_t timestamp = m_desktop.connection->atom("TIMESTAMP");
    QElapsedTimer clock;
    clock.start();
    qsizetype looked = earlierRequests;
    while (true) {
        const auto requests = m_desktop.pasteboard->requests();
        for (; looked < requests.size(); ++looked) {
            const auto &request = requests.at(looked);
            if (request.target != forms && request.target != timestamp && isAskedBy(request, application)) {
                co_return;
            }
        }
        if (clock.elapsed() >= within.count() || cancelled()) {
            break;
        }
        co_await pause(m_timing.arrivalPoll);
    }
    reportUnconfirmedPaste(target,
                           cancelled() ? QStringLiteral("given up before the application asked for the paste")
                                       : QStringLiteral("the application did not ask for the paste"));
}

bool TextInsertionService::isAskedBy(const desktop::Pasteboard::Request &request,
                                     const desktop::RunningApplication &application)
{
    // Toolkits ask from a window of their own: GTK, Qt and kitty from a
    // hidden top-level, xterm from its text area inside its window. What
    // tells the application is the X client the window belongs to, a window
    // embedded into the application's, or the process behind the client:
    // Alacritty asks through a second connection of its own.
    if (m_desktop.connection->isOfSameClient(request.requestor, application.windows)
        || m_desktop.connection->isWithin(request.requestor, application.windows)) {
        return true;
    }
    return application.processIdentifier > 0
        && m_desktop.connection->processOfClient(request.requestor) == application.processIdentifier;
}

void TextInsertionService::reportUnconfirmedPaste(const std::optional<TargetApplication> &target, const QString &why)
{
    // It may still come, from a target that is merely slow: the user is told
    // that it is not known, and has the words either way.
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("text_insertion_paste_unconfirmed"),
                               why + QStringLiteral("; transcript left on the clipboard"));
    reportNotKnown(target, true);
}

void TextInsertionService::reportNotKnown(const std::optional<TargetApplication> &target, bool onClipboard)
{
    const QString name = target ? displayName(*target) : QStringLiteral("target application");
    const QString notKnown = QStringLiteral("It is not known whether the words arrived in %1.").arg(name);
    throw QuillaneError::unconfirmed(
        onClipboard ? notKnown + QStringLiteral(" They are on the clipboard: paste them only if they are missing.")
                    : notKnown);
}

QCoro::Task<void> TextInsertionService::fallbackXdotoolPaste(desktop::KeyboardSynthesizer::PasteKeys keys)
{
    QStringList arguments;
    arguments << QStringLiteral("key") << QStringLiteral("--clearmodifiers")
              << (keys == desktop::KeyboardSynthesizer::PasteKeys::shiftInsert ? QStringLiteral("shift+Insert")
                                                                               : QStringLiteral("ctrl+v"));
    const auto outcome = co_await m_desktop.xdotool->run(arguments);
    if (!outcome.launched) {
        throw QuillaneError::processFailed(QStringLiteral("Could not start xdotool for the paste fallback."));
    }
    if (outcome.exitCode != 0) {
        throw QuillaneError::processFailed(QStringLiteral("Paste fallback failed via xdotool."));
    }
}

QCoro::Task<void> TextInsertionService::replaceInsertedText(InsertedTranscriptSession session, QString replacement)
{
    const QString trimmed = replacement.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    const Turn turn(m_line);
    co_await turn.wait();
    refuseWhileLocked(trimmed);
    beginRun();
    // Selecting back in a terminal sends each Shift+Left to the shell as an
    // escape sequence, after which the paste would add the new text to the
    // old: a terminal is refused before it is even brought forward.
    if (session.target && session.target->processIdentifier > 0) {
        const auto app = m_desktop.workspace->runningApplication(session.target->processIdentifier);
        if (app && isTarget(*session.target, *app)) {
            refuseTerminal(*app, session.target);
        }
    }
    co_await m_focuser.prepareTargetForInsertion(session.target);
    if (const auto frontmost = m_desktop.workspace->frontmostApplication()) {
        refuseTerminal(*frontmost, session.target);
    }
    if (co_await replaceFocusedElementText(trimmed, session.target, session.insertedText)) {
        co_return;
    }
    refuseWhileLocked(trimmed);
    ensureStillFrontmost(session.target);
    postShiftSelectionLeft(session.insertedCharacterCount);
    co_await pause(m_timing.afterSelection);
    co_await paste(trimmed, session.target);
}

void TextInsertionService::refuseTerminal(const desktop::RunningApplication &application,
                                          const std::optional<TargetApplication> &target)
{
    if (!application.isTerminalEmulator) {
        return;
    }
    const QString name =
        target ? displayName(*target) : application.localizedName.value_or(QStringLiteral("target application"));
    throw QuillaneError::processFailed(
        QStringLiteral("Text in a terminal cannot be replaced; nothing was typed in %1.").arg(name));
}

QCoro::Task<bool> TextInsertionService::replaceFocusedElementText(QString text, std::optional<TargetApplication> target,
                                                                  QString expectedInsertedText)
{
    if (!co_await m_desktop.accessibility->isTrusted()) {
        co_return false;
    }
    const auto owner = writableFrontmost(target);
    if (!owner) {
        co_return false;
    }
    desktop::TextEditPlanner planner =
        [text, expectedInsertedText](const desktop::FocusedText &current) -> std::optional<desktop::TextEdit> {
        return planReplacement(current, text, expectedInsertedText);
    };
    const auto result = co_await m_desktop.accessibility->editFocusedText(owner->processIdentifier, planner);
    if (result == desktop::TextEditResult::notEditable) {
        refuseReadOnly(*owner, text, target);
    }
    // Once the old words were deleted, keys that select backwards would take
    // the user's own text before them.
    const QString name = target ? displayName(*target) : QStringLiteral("the target application");
    if (result == desktop::TextEditResult::restored) {
        throw QuillaneError::processFailed(
            QStringLiteral("%1 did not take the new words; the words there before were put back.").arg(name));
    }
    if (result == desktop::TextEditResult::removedOnly) {
        const bool kept = m_desktop.pasteboard->setText(expectedInsertedText);
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("text_replacement_lost_old_words"),
                                   kept ? QStringLiteral("old words left on the clipboard")
                                        : QStringLiteral("old words could not be put on the clipboard"));
        const QString lost =
            QStringLiteral("%1 deleted the old words, did not take the new ones and could not get the old ones back.")
                .arg(name);
        throw QuillaneError::processFailed(kept ? lost + QStringLiteral(" The old words are on the clipboard.") : lost);
    }
    co_return written(result, text, target);
}

void TextInsertionService::postShiftSelectionLeft(qsizetype characterCount)
{
    if (characterCount <= 0) {
        return;
    }
    // Synthesised keys combine with what the user still holds: Ctrl from a
    // shortcut would make each Shift+Left select a whole word of their text.
    m_desktop.keyboard->releaseHeldModifiers();
    switch (m_desktop.keyboard->postShiftLeft(int(qMin<qsizetype>(characterCount, INT_MAX)))) {
    case desktop::KeyboardSynthesizer::Result::posted:
        return;
    case desktop::KeyboardSynthesizer::Result::unavailable:
        throw QuillaneError::processFailed(
            QStringLiteral("Could not create event source to select inserted transcript."));
    case desktop::KeyboardSynthesizer::Result::missingKey:
        throw QuillaneError::processFailed(QStringLiteral("Could not generate keyboard events to replace transcript."));
    }
}

} // namespace quillane::insertion
