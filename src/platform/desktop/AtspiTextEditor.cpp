#include "platform/desktop/AtspiTextEditor.h"

#include "platform/desktop/TextOffsets.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcorosignal.h>
#include <qcorotimer.h>

#include <algorithm>
#include <climits>

Q_DECLARE_METATYPE(quillane::desktop::AtspiTextEditor::Reference)
Q_DECLARE_METATYPE(QList<quillane::desktop::AtspiTextEditor::Reference>)

namespace quillane::desktop {

QDBusArgument &operator<<(QDBusArgument &argument, const AtspiTextEditor::Reference &reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AtspiTextEditor::Reference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

namespace {

// State numbers of the AT-SPI protocol (AtspiStateType).
constexpr int stateActive = 1;
constexpr int stateBusy = 3;
constexpr int stateDefunct = 6;
constexpr int stateEditable = 7;
constexpr int stateFocused = 12;
constexpr int stateShowing = 25;
constexpr int stateManagesDescendants = 31;

// AtspiRole.
constexpr uint roleTerminal = 60;
constexpr uint roleEntry = 79;
constexpr uint roleParagraph = 73;
constexpr uint roleHeading = 83;

// AtspiCollectionMatchType and AtspiCollectionSortOrder.
constexpr int matchAll = 1;
constexpr int sortCanonical = 1;

// Calls in flight at once on one walk.
constexpr qsizetype batchSize = 256;

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString collectionInterface = QStringLiteral("org.a11y.atspi.Collection");

bool has(quint64 states, int state)
{
    return (states >> state) & 1u;
}

QDBusMessage method(const AtspiTextEditor::Reference &node, const QString &interface, const QString &name)
{
    return QDBusMessage::createMethodCall(node.service, node.path.path(), interface, name);
}

QDBusMessage property(const AtspiTextEditor::Reference &node, const QString &interface, const QString &name)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(node.service, node.path.path(), propertiesInterface, QStringLiteral("Get"));
    message << interface << name;
    return message;
}

QVariant firstArgument(const std::optional<QDBusMessage> &reply)
{
    if (!reply || reply->arguments().isEmpty()) {
        return {};
    }
    QVariant value = reply->arguments().constFirst();
    if (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// Whether the call got no answer in time (as opposed to one that says no).
bool silent(const QDBusMessage &reply)
{
    const QString error = reply.errorName();
    return error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

std::optional<QDBusMessage> answer(const QDBusMessage &message)
{
    if (message.type() != QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return message;
}

QList<AtspiTextEditor::Reference> references(const std::optional<QDBusMessage> &reply)
{
    QList<AtspiTextEditor::Reference> result;
    if (reply && !reply->arguments().isEmpty()) {
        const QVariant value = reply->arguments().constFirst();
        if (value.canConvert<QDBusArgument>()) {
            value.value<QDBusArgument>() >> result;
        }
    }
    return result;
}

QList<AtspiTextEditor::Reference> references(const QDBusMessage &reply)
{
    return references(answer(reply));
}

// The state set of a GetState answer; none when there is no answer.
quint64 stateBits(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    QList<uint> words;
    const QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> words;
    }
    quint64 bits = 0;
    for (int i = 0; i < words.size() && i < 2; ++i) {
        bits |= quint64(words.at(i)) << (32 * i);
    }
    return bits;
}

// What is left of the deadline as a D-Bus time-out (0 would mean the default).
int remainingMs(const QDeadlineTimer &deadline)
{
    const qint64 left = deadline.remainingTime();
    return int(qBound<qint64>(1, left, qint64(INT_MAX)));
}

qsizetype toUtf16(const QString &text, int offset, OffsetUnits units)
{
    return units == OffsetUnits::utf16 ? qBound<qsizetype>(0, qsizetype(offset), text.size())
                                       : utf16OffsetOf(text, offset);
}

int fromUtf16(const QString &text, qsizetype offset, OffsetUnits units)
{
    return int(units == OffsetUnits::utf16 ? qBound<qsizetype>(0, offset, text.size())
                                           : codePointsBefore(text, offset));
}

// What the element counts, from the number of characters it reports for the
// text it returned.
OffsetUnits unitsOf(qsizetype count, const QString &text)
{
    const bool utf16 = count == text.size();
    const bool codePoints = count == codePointsBefore(text, text.size());
    if (utf16 && codePoints) {
        return OffsetUnits::either;
    }
    if (codePoints) {
        return OffsetUnits::codePoints;
    }
    return utf16 ? OffsetUnits::utf16 : OffsetUnits::unknown;
}

// The units two reads of one element agree on.
OffsetUnits together(OffsetUnits first, OffsetUnits second)
{
    if (first == OffsetUnits::either) {
        return second;
    }
    return second == OffsetUnits::either || second == first ? first : OffsetUnits::unknown;
}

} // namespace

struct AtspiTextEditor::Element {
    Reference reference;
    // Qt cuts the inserted text to that many UTF-16 units; GTK and the office
    // suites read that many bytes of UTF-8.
    bool insertLengthInUtf16 = false;
    // Whether it takes text (a read-only view does not), and whether it also
    // offers the interface to write it.
    bool editable = false;
    bool writable = false;
    // Whether its text is read to tell whether a paste arrived: a writable
    // field's, and a browser's text field (Chromium's offers no interface to
    // write it, and shows a paste at once); not the other editable elements
    // of a page (a message box of paragraphs, whose text holds a mark for
    // each), nor Firefox's fields.
    bool readable = false;
    // A field of an application whose fields are neither read nor written
    // (Firefox): that is known, where a busy application's silence is not.
    bool unreadable = false;
    // A paragraph of a document (or its heading): a selection may go on into
    // the paragraphs beside it.
    bool paragraph = false;
    // Not an answer yet: a page whose content is still being built says it
    // is busy and names itself focused, whatever field within it has the
    // focus.
    bool busy = false;
    // The application answered that nothing in its windows has the focus, or
    // that it has no window. A window just shown (a browser's, while it opens
    // the page) says so for a moment; a window holding only a view or a
    // drawing area says so for good.
    bool namedNothing = false;
};

AtspiTextEditor::AtspiTextEditor()
    : AtspiTextEditor(Timing{})
{
}

AtspiTextEditor::AtspiTextEditor(Timing timing)
    : m_timing(timing)
{
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
}

AtspiTextEditor::~AtspiTextEditor()
{
    if (m_bus) {
        QDBusConnection::disconnectFromBus(m_bus->name());
    }
}

QCoro::Task<std::optional<QDBusMessage>> AtspiTextEditor::call(QDBusMessage message, int timeoutMs)
{
    if (!m_bus) {
        co_return std::nullopt;
    }
    QDBusMessage reply = co_await send(std::move(message), timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return std::nullopt;
    }
    co_return reply;
}

// The answer as it came, error replies included; no answer without a bus.
QCoro::Task<QDBusMessage> AtspiTextEditor::send(QDBusMessage message, int timeoutMs)
{
    if (!m_bus) {
        co_return abandonedReply();
    }
    QDBusPendingCall pending = m_bus->asyncCall(message, timeoutMs);
    if (!co_await answered(pending, -1)) {
        ++m_silences;
        co_return abandonedReply();
    }
    const QDBusMessage reply = pending.reply();
    m_silences += silent(reply) ? 1 : 0;
    co_return reply;
}

class AtspiTextEditor::AnswerWait {
public:
    explicit AnswerWait(AnswerWaitObserver observer)
        : m_observer(std::move(observer))
    {
        if (m_observer) {
            m_observer(true);
        }
    }
    AnswerWait(const AnswerWait &) = delete;
    AnswerWait &operator=(const AnswerWait &) = delete;
    ~AnswerWait()
    {
        if (m_observer) {
            m_observer(false);
        }
    }

private:
    AnswerWaitObserver m_observer;
};

// Waits in short steps, so that abandonWaits() ends the wait at once.
QCoro::Task<bool> AtspiTextEditor::answered(QDBusPendingCall pending, qint64 timeoutMs)
{
    const quint64 abandons = m_abandons;
    const QDeadlineTimer until(timeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    std::optional<AnswerWait> waiting;
    while (!watcher.isFinished()) {
        if (m_abandoned || m_abandons != abandons || until.hasExpired()) {
            co_return false;
        }
        if (!waiting) {
            waiting.emplace(m_answerWaitObserver);
        }
        const qint64 step = timeoutMs < 0 ? qint64(50) : qBound(qint64(1), until.remainingTime(), qint64(50));
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished, std::chrono::milliseconds(step));
    }
    co_return true;
}

QDBusMessage AtspiTextEditor::abandonedReply()
{
    return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                     QStringLiteral("no longer waited for"));
}

void AtspiTextEditor::abandonWaits()
{
    ++m_abandons;
    m_abandoned = true;
}

void AtspiTextEditor::resumeWaits()
{
    m_abandoned = false;
}

QCoro::Task<bool> AtspiTextEditor::connectBus()
{
    if (m_bus && m_bus->isConnected()) {
        co_return true;
    }
    // Not (or no longer) connected: the accessibility bus may have been
    // started, or restarted, since the last try.
    if (m_bus) {
        QDBusConnection::disconnectFromBus(m_bus->name());
        m_bus.reset();
        m_search.reset();
    }
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        // Without a session bus there is no accessibility bus to ask for.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            co_return false;
        }
        QDBusConnection session = QDBusConnection::sessionBus();
        if (!session.isConnected()) {
            co_return false;
        }
        const QDBusMessage request =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        QDBusPendingCall pending = session.asyncCall(request, m_timing.callTimeoutMs);
        QDBusPendingCallWatcher watcher(pending);
        if (!watcher.isFinished()) {
            co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        }
        const QDBusMessage reply = watcher.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            co_return false;
        }
        address = reply.arguments().constFirst().toString();
        // Another call may have connected while this one waited for the
        // address; a second connection would replace it and never be closed.
        if (m_bus && m_bus->isConnected()) {
            co_return true;
        }
    }
    static int counter = 0;
    const QString name = QStringLiteral("quillane-accessibility-%1").arg(++counter);
    auto bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
    if (!bus->isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        co_return false;
    }
    m_bus = std::move(bus);
    // A restarted bus hands out the same unique names again.
    m_processOfService.clear();
    co_return true;
}

QCoro::Task<bool> AtspiTextEditor::isTrusted()
{
    const bool connected = co_await connectBus();
    co_return connected;
}

// Every message sent at once, in batches, and every answer awaited: an
// application answers a batch in about the time of one round trip. Each answer
// comes back in the order of `messages`; past the deadline, as an error.
QCoro::Task<QList<QDBusMessage>> AtspiTextEditor::sendAll(QList<QDBusMessage> messages, QDeadlineTimer deadline)
{
    QList<QDBusMessage> replies;
    replies.reserve(messages.size());
    const quint64 abandons = m_abandons;
    for (qsizetype start = 0;
         start < messages.size() && m_bus && !deadline.hasExpired() && m_abandons == abandons && !m_abandoned;
         start += batchSize) {
        QList<QDBusPendingCall> pending;
        const qsizetype end = qMin(messages.size(), start + batchSize);
        for (qsizetype i = start; i < end; ++i) {
            pending.append(m_bus->asyncCall(messages.at(i), remainingMs(deadline)));
        }
        for (const QDBusPendingCall &call : std::as_const(pending)) {
            if (!co_await answered(call, -1)) {
                break;
            }
            replies.append(call.reply());
            m_silences += silent(replies.constLast()) ? 1 : 0;
        }
    }
    while (replies.size() < messages.size()) {
        replies.append(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                                 QStringLiteral("out of time")));
        ++m_silences;
    }
    co_return replies;
}

QCoro::Task<std::optional<AtspiTextEditor::Reference>> AtspiTextEditor::applicationOf(qint64 processIdentifier,
                                                                                      QDeadlineTimer deadline)
{
    Reference desktop;
    desktop.service = QStringLiteral("org.a11y.atspi.Registry");
    desktop.path = QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    const QList<Reference> applications = references(
        co_await call(method(desktop, accessibleInterface, QStringLiteral("GetChildren")), remainingMs(deadline)));
    QList<Reference> unknown;
    QList<QDBusMessage> requests;
    for (const Reference &app : applications) {
        const auto known = m_processOfService.constFind(app.service);
        if (known != m_processOfService.constEnd()) {
            if (*known == processIdentifier) {
                co_return app;
            }
            continue;
        }
        QDBusMessage request = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        request << app.service;
        requests.append(request);
        unknown.append(app);
    }
    const QList<QDBusMessage> replies = co_await sendAll(requests, deadline);
    std::optional<Reference> found;
    for (qsizetype i = 0; i < unknown.size(); ++i) {
        if (replies.at(i).type() != QDBusMessage::ReplyMessage || replies.at(i).arguments().isEmpty()) {
            continue;
        }
        const qint64 pid = replies.at(i).arguments().constFirst().toLongLong();
        m_processOfService.insert(unknown.at(i).service, pid);
        if (pid == processIdentifier && !found) {
            found = unknown.at(i);
        }
    }
    co_return found;
}

// The focused element inside one window. Toolkits that offer the collection
// interface (GTK 3, the browsers, office suites) search their own tree in one
// call; the others are walked level by level, each level asked at once, only
// through what is showing. Either way in one round trip per tree level at
// most, instead of two per node.
QCoro::Task<std::optional<AtspiTextEditor::Reference>> AtspiTextEditor::focusedIn(Reference window,
                                                                                  QDeadlineTimer deadline,
                                                                                  bool *namedNothing)
{
    *namedNothing = false;
    const auto interfaces =
        co_await call(method(window, accessibleInterface, QStringLiteral("GetInterfaces")), remainingMs(deadline));
    if (!firstArgument(interfaces).toStringList().contains(collectionInterface)) {
        const auto walked = co_await walkForFocused(window, deadline);
        co_return walked;
    }
    // The match rule: all of the states (the focused bit set), with empty
    // attribute, role and interface criteria.
    QDBusArgument rule;
    rule.beginStructure();
    rule << QList<int>{1 << stateFocused, 0} << matchAll << QMap<QString, QString>() << matchAll
         << QList<int>{0, 0, 0, 0} << matchAll << QStringList() << matchAll << false;
    rule.endStructure();
    QDBusMessage request = method(window, collectionInterface, QStringLiteral("GetMatches"));
    // Canonical order puts a focused container before the focused element in
    // it: the last of a few matches is the innermost.
    request << QVariant::fromValue(rule) << uint(sortCanonical) << 4 << true;
    if (!m_bus) {
        co_return std::nullopt;
    }
    const bool asked = m_search && !m_search->call.isFinished() && m_search->window.service == window.service
        && m_search->window.path == window.path;
    if (!asked) {
        // Asked for as long as any reading may wait: the caller's own
        // deadline ends only its wait, and a later search takes the answer.
        m_search = Search{window, m_bus->asyncCall(request, qMax(remainingMs(deadline), m_timing.readBudgetMs))};
    }
    const QDBusPendingCall search = m_search->call;
    if (!co_await answered(search, remainingMs(deadline))) {
        ++m_silences;
        co_return std::nullopt;
    }
    const QDBusMessage reply = search.reply();
    m_silences += silent(reply) ? 1 : 0;
    const QList<Reference> matches = references(reply);
    if (matches.isEmpty()) {
        *namedNothing = reply.type() == QDBusMessage::ReplyMessage;
        co_return std::nullopt;
    }
    co_return matches.constLast();
}

QCoro::Task<std::optional<AtspiTextEditor::Reference>> AtspiTextEditor::walkForFocused(Reference window,
                                                                                       QDeadlineTimer deadline)
{
    QList<Reference> level{window};
    for (int depth = 0; depth < 64 && !level.isEmpty() && !deadline.hasExpired(); ++depth) {
        QList<QDBusMessage> childRequests;
        for (const Reference &node : std::as_const(level)) {
            childRequests.append(method(node, accessibleInterface, QStringLiteral("GetChildren")));
        }
        QList<Reference> kids;
        for (const QDBusMessage &reply : co_await sendAll(childRequests, deadline)) {
            kids += references(reply);
        }
        QList<QDBusMessage> stateRequests;
        for (const Reference &kid : std::as_const(kids)) {
            stateRequests.append(method(kid, accessibleInterface, QStringLiteral("GetState")));
        }
        const QList<QDBusMessage> states = co_await sendAll(stateRequests, deadline);
        level.clear();
        for (qsizetype i = 0; i < kids.size(); ++i) {
            const quint64 bits = stateBits(states.at(i));
            if (has(bits, stateFocused)) {
                co_return kids.at(i);
            }
            // A hidden subtree holds no focus; one that manages its
            // descendants may be endless (a table of a million cells).
            if (has(bits, stateShowing) && !has(bits, stateManagesDescendants) && !has(bits, stateDefunct)) {
                level.append(kids.at(i));
            }
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AtspiTextEditor::Element>> AtspiTextEditor::focusedTextElement(qint64 processIdentifier,
                                                                                         QDeadlineTimer deadline)
{
    if (processIdentifier <= 0 || !co_await connectBus()) {
        co_return std::nullopt;
    }
    const auto app = co_await applicationOf(processIdentifier, deadline);
    if (!app) {
        co_return std::nullopt;
    }
    const std::optional<QDBusMessage> windowList =
        co_await call(method(*app, accessibleInterface, QStringLiteral("GetChildren")), remainingMs(deadline));
    if (!windowList) {
        co_return std::nullopt;
    }
    const QList<Reference> windows = references(windowList);
    QList<QDBusMessage> stateRequests;
    for (const Reference &window : windows) {
        stateRequests.append(method(window, accessibleInterface, QStringLiteral("GetState")));
    }
    const QList<QDBusMessage> windowStates = co_await sendAll(stateRequests, deadline);
    // Only the active window: a browser keeps hidden windows whose pages still
    // say they have the focus. A toolkit that marks no window active gets
    // all of them searched.
    QList<Reference> candidates;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (has(stateBits(windowStates.at(i)), stateActive)) {
            candidates.append(windows.at(i));
        }
    }
    if (candidates.isEmpty()) {
        candidates = windows;
    }
    std::optional<Reference> focused;
    // An application on the bus whose windows all answer that nothing in them
    // has the focus (or that has none yet) is not done: an active window
    // has a focus.
    bool namedNothing = true;
    for (const Reference &window : std::as_const(candidates)) {
        bool nothingHere = false;
        focused = co_await focusedIn(window, deadline, &nothingHere);
        namedNothing = namedNothing && nothingHere;
        if (focused || deadline.hasExpired()) {
            break;
        }
    }
    if (!focused) {
        if (namedNothing && !deadline.hasExpired()) {
            Element nothing;
            nothing.namedNothing = true;
            co_return nothing;
        }
        co_return std::nullopt;
    }
    QList<QDBusMessage> questions;
    questions.append(method(*focused, accessibleInterface, QStringLiteral("GetState")));
    questions.append(method(*focused, accessibleInterface, QStringLiteral("GetInterfaces")));
    questions.append(property(*app, QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName")));
    questions.append(method(*focused, accessibleInterface, QStringLiteral("GetRole")));
    const QList<QDBusMessage> facts = co_await sendAll(questions, deadline);
    if (facts.at(0).type() != QDBusMessage::ReplyMessage) {
        co_return std::nullopt;
    }
    const QStringList names = firstArgument(answer(facts.at(1))).toStringList();
    if (!names.contains(textInterface)) {
        co_return std::nullopt;
    }
    const QString toolkit = firstArgument(answer(facts.at(2))).toString();
    Element element;
    element.reference = *focused;
    if (has(stateBits(facts.at(0)), stateBusy)) {
        element.busy = true;
        co_return element;
    }
    // A terminal (one inside an editor's window too) says it is not
    // editable, and takes typed text all the same. What a field says of
    // itself holds in every toolkit, a browser's page too: a read-only field
    // gets nothing by any route.
    element.editable =
        has(stateBits(facts.at(0)), stateEditable) || firstArgument(answer(facts.at(3))).toUInt() == roleTerminal;
    // Firefox (Gecko) accepts writes and mostly ignores them, and its view of
    // a field lags behind the page: a read-back has even shown a write that
    // never reached the page. Its fields get the paste.
    if (toolkit.compare(QStringLiteral("Gecko"), Qt::CaseInsensitive) == 0) {
        element.unreadable = true;
        co_return element;
    }
    element.insertLengthInUtf16 = toolkit.compare(QStringLiteral("Qt"), Qt::CaseInsensitive) == 0;
    element.writable = element.editable && names.contains(editableTextInterface);
    const uint role = firstArgument(answer(facts.at(3))).toUInt();
    element.readable = element.writable || (element.editable && role == roleEntry);
    element.paragraph = role == roleParagraph || role == roleHeading;
    co_return element;
}

QCoro::Task<std::optional<FocusedText>> AtspiTextEditor::readText(Element element, QDeadlineTimer deadline)
{
    const Reference &node = element.reference;
    const auto count =
        co_await call(property(node, textInterface, QStringLiteral("CharacterCount")), remainingMs(deadline));
    if (!count) {
        co_return std::nullopt;
    }
    QDBusMessage getText = method(node, textInterface, QStringLiteral("GetText"));
    getText << 0 << firstArgument(count).toInt();
    const auto text = co_await call(getText, remainingMs(deadline));
    if (!text) {
        co_return std::nullopt;
    }
    FocusedText focused;
    focused.value = firstArgument(text).toString();
    focused.element = TextElement{node.service, node.path.path(), element.insertLengthInUtf16, element.paragraph};
    focused.units = unitsOf(firstArgument(count).toInt(), focused.value);

    // Where the caret or the selection is not known, the text alone is no
    // reading: the words would go at a guessed place. An element that says
    // it has neither is another thing: it is given its end.
    const QDBusMessage selections =
        co_await send(method(node, textInterface, QStringLiteral("GetNSelections")), remainingMs(deadline));
    if (silent(selections)) {
        co_return std::nullopt;
    }
    if (firstArgument(answer(selections)).toInt() > 0) {
        QDBusMessage getSelection = method(node, textInterface, QStringLiteral("GetSelection"));
        getSelection << 0;
        const QDBusMessage selectionReply = co_await send(getSelection, remainingMs(deadline));
        if (silent(selectionReply)) {
            co_return std::nullopt;
        }
        const std::optional<QDBusMessage> selection = answer(selectionReply);
        if (selection && selection->arguments().size() >= 2) {
            const int a = selection->arguments().at(0).toInt();
            const int b = selection->arguments().at(1).toInt();
            const qsizetype from = toUtf16(focused.value, qMin(a, b), focused.units);
            const qsizetype to = toUtf16(focused.value, qMax(a, b), focused.units);
            focused.selectedRange = TextRange{from, to - from};
        }
    }
    if (!focused.selectedRange) {
        const QDBusMessage caretReply =
            co_await send(property(node, textInterface, QStringLiteral("CaretOffset")), remainingMs(deadline));
        if (silent(caretReply)) {
            co_return std::nullopt;
        }
        const std::optional<QDBusMessage> caret = answer(caretReply);
        if (caret && firstArgument(caret).toInt() >= 0) {
            focused.selectedRange = TextRange{toUtf16(focused.value, firstArgument(caret).toInt(), focused.units), 0};
        }
    }
    co_return focused;
}

QCoro::Task<std::optional<AtspiTextEditor::PlaceInParent>> AtspiTextEditor::placeInParent(Reference node,
                                                                                          QDeadlineTimer deadline)
{
    QList<QDBusMessage> requests;
    requests.append(property(node, accessibleInterface, QStringLiteral("Parent")));
    requests.append(method(node, accessibleInterface, QStringLiteral("GetIndexInParent")));
    const QList<QDBusMessage> replies = co_await sendAll(requests, deadline);
    const QVariant parentValue = firstArgument(answer(replies.at(0)));
    const std::optional<QDBusMessage> indexReply = answer(replies.at(1));
    if (!parentValue.canConvert<QDBusArgument>() || !indexReply) {
        co_return std::nullopt;
    }
    PlaceInParent place;
    parentValue.value<QDBusArgument>() >> place.parent;
    place.index = firstArgument(indexReply).toInt();
    co_return place;
}

// An office suite's document is a paragraph element per paragraph, each
// holding only its own part of a selection across a paragraph break. Where the
// paragraph's selection (or caret) touches its start or its end, the paragraph
// before or after it is asked for a selection of its own. Whether it goes on
// is unknown when they do not answer in time.
QCoro::Task<std::optional<bool>> AtspiTextEditor::markSelectionBeyond(Element element, FocusedText *text,
                                                                      QDeadlineTimer deadline)
{
    if (!element.paragraph || !text->selectedRange) {
        co_return false;
    }
    const TextRange range = *text->selectedRange;
    const bool atStart = range.location == 0;
    const bool atEnd = range.location + range.length >= text->value.size();
    if (!atStart && !atEnd) {
        co_return false;
    }
    const std::optional<PlaceInParent> place = co_await placeInParent(element.reference, deadline);
    if (!place) {
        co_return std::nullopt;
    }
    const Reference &parent = place->parent;
    const int index = place->index;
    QList<int> sides;
    if (atStart && index > 0) {
        sides.append(-1);
    }
    if (atEnd) {
        sides.append(1);
    }
    QList<QDBusMessage> neighbourRequests;
    for (const int side : std::as_const(sides)) {
        QDBusMessage request = method(parent, accessibleInterface, QStringLiteral("GetChildAtIndex"));
        request << index + side;
        neighbourRequests.append(request);
    }
    const QList<QDBusMessage> neighbourReplies = co_await sendAll(neighbourRequests, deadline);
    QList<QDBusMessage> selectionRequests;
    QList<int> asked;
    for (qsizetype i = 0; i < sides.size(); ++i) {
        const std::optional<QDBusMessage> reply = answer(neighbourReplies.at(i));
        if (!reply || reply->arguments().isEmpty()) {
            if (deadline.hasExpired()) {
                co_return std::nullopt;
            }
            continue;
        }
        Reference neighbour;
        reply->arguments().constFirst().value<QDBusArgument>() >> neighbour;
        // The last paragraph has none after it: the protocol's null object.
        if (neighbour.service.isEmpty() || neighbour.path.path().endsWith(QLatin1String("/null"))) {
            continue;
        }
        selectionRequests.append(method(neighbour, textInterface, QStringLiteral("GetNSelections")));
        asked.append(sides.at(i));
    }
    const QList<QDBusMessage> selections = co_await sendAll(selectionRequests, deadline);
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const std::optional<QDBusMessage> reply = answer(selections.at(i));
        if (!reply && deadline.hasExpired()) {
            co_return std::nullopt;
        }
        if (firstArgument(reply).toInt() > 0) {
            (asked.at(i) < 0 ? text->selectionGoesOnBefore : text->selectionGoesOnAfter) = true;
        }
    }
    co_return text->selectionGoesOnBefore || text->selectionGoesOnAfter;
}

QCoro::Task<FocusedTextRead> AtspiTextEditor::focusedText(qint64 processIdentifier)
{
    const QDeadlineTimer deadline(m_timing.readBudgetMs);
    const quint64 silencesBefore = m_silences;
    FocusedTextRead read;
    const quint64 abandonsBefore = m_abandons;
    std::optional<Element> element = co_await focusedTextElement(processIdentifier, deadline);
    // A page that says it is busy has not yet said where its focus is: it is
    // asked again until it has, within the reading's time. That nothing has
    // the focus is an answer: asked again for a moment only, as a window
    // just shown names its focus a moment later.
    // A busy page is waited on; a window that answered is not.
    std::optional<QDeadlineTimer> nothingUntil;
    std::optional<AnswerWait> busy;
    while (element && (element->busy || element->namedNothing) && !deadline.hasExpired() && m_abandons == abandonsBefore
           && !m_abandoned) {
        if (element->namedNothing) {
            busy.reset();
            if (!nothingUntil) {
                nothingUntil = QDeadlineTimer(m_timing.nothingFocusedRetryMs);
            }
            if (nothingUntil->hasExpired()) {
                break;
            }
        } else {
            nothingUntil.reset();
            if (!busy) {
                busy.emplace(m_answerWaitObserver);
            }
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(qMin<qint64>(100, deadline.remainingTime())));
        element = co_await focusedTextElement(processIdentifier, deadline);
    }
    busy.reset();
    if (element && element->namedNothing) {
        read.namedNothing = true;
        element.reset();
    } else if (element && element->busy) {
        element.reset();
        ++m_silences;
    }
    read.unreadable = element && element->unreadable;
    if (element) {
        read.editable = element->editable;
    }
    if (element && element->readable) {
        read.text = co_await readText(*element, deadline);
        if (read.text) {
            co_await markSelectionBeyond(*element, &*read.text, deadline);
        }
    }
    // Every call waits at most until the deadline: nothing found when a call
    // went unanswered, or by then, may be an answer that never came (a call
    // timed out by the bus can end a hair before the deadline does). A field
    // found that is not read is no silence, however long the search for it
    // took.
    read.unanswered =
        !read.text && (!element || element->readable) && (m_silences != silencesBefore || deadline.hasExpired());
    co_return read;
}

QCoro::Task<std::optional<FocusedText>> AtspiTextEditor::readAgain(TextElement element, int timeoutMs)
{
    if (!m_bus || element.service.isEmpty()) {
        co_return std::nullopt;
    }
    Element known;
    known.reference = Reference{element.service, QDBusObjectPath(element.path)};
    known.insertLengthInUtf16 = element.insertLengthInUtf16;
    known.paragraph = element.paragraph;
    const auto text = co_await readText(known, QDeadlineTimer(timeoutMs));
    co_return text;
}

QCoro::Task<std::optional<QStringList>> AtspiTextEditor::textsBefore(TextElement element, int count, int timeoutMs)
{
    if (!m_bus || element.service.isEmpty() || count < 1) {
        co_return std::nullopt;
    }
    const QDeadlineTimer deadline(timeoutMs);
    const Reference node{element.service, QDBusObjectPath(element.path)};
    const std::optional<PlaceInParent> place = co_await placeInParent(node, deadline);
    if (!place || place->index < count) {
        co_return std::nullopt;
    }
    const Reference &parent = place->parent;
    const int index = place->index;
    QList<QDBusMessage> childRequests;
    for (int i = index - count; i < index; ++i) {
        QDBusMessage request = method(parent, accessibleInterface, QStringLiteral("GetChildAtIndex"));
        request << i;
        childRequests.append(request);
    }
    QList<Reference> children;
    for (const QDBusMessage &reply : co_await sendAll(childRequests, deadline)) {
        const std::optional<QDBusMessage> child = answer(reply);
        if (!child || child->arguments().isEmpty()) {
            co_return std::nullopt;
        }
        Reference reference;
        child->arguments().constFirst().value<QDBusArgument>() >> reference;
        children.append(reference);
    }
    // The whole text of each: to the end, whatever its count.
    QList<QDBusMessage> textRequests;
    for (const Reference &child : std::as_const(children)) {
        QDBusMessage request = method(child, textInterface, QStringLiteral("GetText"));
        request << 0 << -1;
        textRequests.append(request);
    }
    QStringList texts;
    for (const QDBusMessage &reply : co_await sendAll(textRequests, deadline)) {
        const std::optional<QDBusMessage> text = answer(reply);
        if (!text || text->arguments().isEmpty()) {
            co_return std::nullopt;
        }
        texts.append(firstArgument(text).toString());
    }
    co_return texts;
}

QCoro::Task<AtspiTextEditor::WriteAnswer> AtspiTextEditor::write(QDBusMessage message)
{
    const QDBusMessage reply = co_await send(std::move(message), m_timing.callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        co_return firstArgument(reply).toBool() ? WriteAnswer::accepted : WriteAnswer::refused;
    }
    // An error reply is a refusal. No reply means the application may be
    // merely slow and apply the write later: its text tells.
    const bool unanswered =
        silent(reply) || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
    co_return unanswered ? WriteAnswer::unanswered : WriteAnswer::refused;
}

namespace {

// Whether the element shows the edit, and by what. A field may reformat what
// it is given (a code or postcode field in capitals, a mask that adds
// spacing): the words are in all the same, and a paste would bring them a
// second time. So any other text than before counts, but not the text with
// just the range removed, where the deletion went in and the insertion did
// not. The same text as before counts when the caret moved to where the edit
// leaves it (the words in capitals written over the very words selected): a
// write a field turns down may move the caret too, but to the range's start.
enum class Shown { no, byText, byCaret };

Shown showsEdit(const FocusedText &now, const FocusedText &before, const TextEdit &edit, const QString &deletedOnly)
{
    if (now.value == edit.newValue) {
        return Shown::byText;
    }
    if (now.value == deletedOnly) {
        return Shown::no;
    }
    if (now.value != before.value) {
        return Shown::byText;
    }
    const TextRange caretAfter{edit.caret, 0};
    return before.selectedRange && now.selectedRange && *before.selectedRange != caretAfter
            && *now.selectedRange == caretAfter
        ? Shown::byCaret
        : Shown::no;
}

} // namespace

// After a write: written once the element shows it. After a write it refused,
// the element is read for what is left of the attempt's time, and at least the
// settling time (some answer success and keep their text, others take it
// back); not shown by then, it is not written. After one it took, or left
// unanswered, the element is watched for the time a late write may take: an
// application may apply what it was given from a timer of its own, after its
// answer, and may do so later still. Not shown by then, it is undetermined,
// and nothing more may change the element: not the words by another route,
// nor what was deleted put back into the gap they may yet fill. `last` gets
// the element's last known state.
QCoro::Task<TextEditResult> AtspiTextEditor::confirmEdit(TextElement element, FocusedText before, TextEdit edit,
                                                         QString deletedOnly, WriteAnswer answer,
                                                         QDeadlineTimer deadline, FocusedText *last)
{
    const bool refused = answer == WriteAnswer::refused;
    const QDeadlineTimer settle =
        refused ? qMax(deadline, QDeadlineTimer(m_timing.settleMs)) : QDeadlineTimer(m_timing.lateWriteMs);
    bool read = false;
    bool caretSeen = false;
    while (true) {
        // Given up on: the write was sent, and whether it went in is not known.
        if (m_abandoned) {
            co_return read &&refused ? TextEditResult::notWritten : TextEditResult::undetermined;
        }
        const std::optional<FocusedText> now = co_await readAgain(element, m_timing.readBackTimeoutMs);
        if (now) {
            read = true;
            *last = *now;
            const Shown shown = showsEdit(*now, before, edit, deletedOnly);
            if (shown == Shown::byText || (shown == Shown::byCaret && caretSeen)) {
                co_return TextEditResult::written;
            }
            // The caret is read apart from the selection: a field that puts
            // its selection back after a write it turned down can answer "no
            // selection" before and "caret at its end" after, which is where
            // the write would have left it. Only a second read that shows the
            // same tells a moved caret from such a read.
            caretSeen = shown == Shown::byCaret;
            if (caretSeen) {
                continue;
            }
        } else {
            caretSeen = false;
            if (answer == WriteAnswer::unanswered && !read) {
                co_return TextEditResult::undetermined;
            }
        }
        if (settle.hasExpired()) {
            // A field that shows just the deletion of the range, having taken
            // the words, may yet put them into the gap: words put back there
            // would then stand beside them.
            co_return read &&refused ? TextEditResult::notWritten : TextEditResult::undetermined;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(15));
    }
}

// The edit as typing makes it: the range deleted, the replacement inserted at
// its place. The application's own text outside the range, with its
// formatting, is not touched.
QCoro::Task<TextEditResult> AtspiTextEditor::writeRange(TextElement element, FocusedText current, TextEdit edit,
                                                        QDeadlineTimer deadline, FocusedText *last)
{
    const OffsetUnits units = current.units;
    const Reference node{element.service, QDBusObjectPath(element.path)};
    const QString deletedOnly =
        current.value.left(edit.range.location) + current.value.mid(edit.range.location + edit.range.length);
    WriteAnswer removed = WriteAnswer::accepted;
    if (edit.range.length > 0) {
        QDBusMessage remove = method(node, editableTextInterface, QStringLiteral("DeleteText"));
        remove << fromUtf16(current.value, edit.range.location, units)
               << fromUtf16(current.value, edit.range.location + edit.range.length, units);
        removed = co_await write(remove);
        if (removed == WriteAnswer::refused) {
            co_return TextEditResult::notWritten;
        }
    }
    QDBusMessage insert = method(node, editableTextInterface, QStringLiteral("InsertText"));
    insert << fromUtf16(deletedOnly, edit.range.location, units) << edit.replacement
           << int(element.insertLengthInUtf16 ? edit.replacement.size() : edit.replacement.toUtf8().size());
    const WriteAnswer inserted = co_await write(insert);
    if (inserted == WriteAnswer::refused && edit.range.length == 0) {
        co_return TextEditResult::notWritten;
    }
    const WriteAnswer answer = inserted == WriteAnswer::refused ? WriteAnswer::refused
        : removed == WriteAnswer::unanswered                    ? WriteAnswer::unanswered
                                                                : inserted;
    const TextEditResult result = co_await confirmEdit(element, current, edit, deletedOnly, answer, deadline, last);
    co_return result;
}

// An empty element after it, where it was not empty before, took the deletion
// a whole new value starts with (as GTK makes it) and not the value.
QCoro::Task<TextEditResult> AtspiTextEditor::writeWhole(TextElement element, FocusedText current, TextEdit edit,
                                                        QDeadlineTimer deadline, FocusedText *last)
{
    QDBusMessage setText = method(Reference{element.service, QDBusObjectPath(element.path)}, editableTextInterface,
                                  QStringLiteral("SetTextContents"));
    setText << edit.newValue;
    const WriteAnswer answer = co_await write(setText);
    if (answer == WriteAnswer::refused) {
        co_return TextEditResult::notWritten;
    }
    const TextEditResult result = co_await confirmEdit(element, current, edit, QString(), answer, deadline, last);
    co_return result;
}

// Puts the `removed` range of `before` back into the element, which holds
// `now`, `before` without that range, and the caret or selection where it
// was. Only an insertion: a whole value would delete the rest first, and an
// element that turns insertions down would keep only that.
QCoro::Task<TextEditResult> AtspiTextEditor::putBack(TextElement element, FocusedText before, TextRange removed,
                                                     FocusedText now)
{
    const OffsetUnits units = together(before.units, now.units);
    const QString text = before.value.mid(removed.location, removed.length);
    if (units == OffsetUnits::unknown || text.isEmpty()) {
        co_return TextEditResult::removedOnly;
    }
    QDBusMessage insert = method(Reference{element.service, QDBusObjectPath(element.path)}, editableTextInterface,
                                 QStringLiteral("InsertText"));
    insert << fromUtf16(now.value, removed.location, units) << text
           << int(element.insertLengthInUtf16 ? text.size() : text.toUtf8().size());
    const WriteAnswer answer = co_await write(insert);
    if (answer == WriteAnswer::refused) {
        co_return TextEditResult::removedOnly;
    }
    const TextEdit back{TextRange{removed.location, 0}, text, before.value, removed.location + removed.length};
    FocusedText last = now;
    if (co_await confirmEdit(element, now, back, now.value, answer, QDeadlineTimer(0), &last)
        != TextEditResult::written) {
        co_return TextEditResult::removedOnly;
    }
    co_await moveCaret(element, before.value, before.selectedRange.value_or(TextRange{removed.location, 0}), units);
    co_return TextEditResult::restored;
}

QCoro::Task<TextEditResult> AtspiTextEditor::editFocusedText(qint64 processIdentifier, TextEditPlanner planner)
{
    // Past this the caller pastes instead: finding the field must not keep
    // the user waiting.
    const QDeadlineTimer deadline(m_timing.findBudgetMs);
    const auto element = co_await focusedTextElement(processIdentifier, deadline);
    if (!element || element->busy || element->namedNothing) {
        co_return TextEditResult::notWritten;
    }
    if (!element->editable) {
        co_return TextEditResult::notEditable;
    }
    if (element->unreadable || !element->writable) {
        co_return TextEditResult::notWritten;
    }
    // The field found, where its caret is comes from the same application:
    // on a busy machine its answers lag behind the search's budget, and the
    // paste that would follow waits on that application all the same.
    const QDeadlineTimer reading(qMax<qint64>(deadline.remainingTime(), m_timing.foundReadMs));
    auto current = co_await readText(*element, reading);
    // Offsets in units that cannot be told would put the words elsewhere, or
    // between the two halves of a character.
    if (!current || current->units == OffsetUnits::unknown) {
        co_return TextEditResult::notWritten;
    }
    // A selection that goes on into the next paragraph (or may) is replaced
    // whole only by the paste, as by the user's typing; a write here would
    // replace just this paragraph's part of it.
    if (co_await markSelectionBeyond(*element, &*current, reading) != std::optional<bool>(false)) {
        co_return TextEditResult::notWritten;
    }
    const std::optional<TextEdit> edit = planner(*current);
    if (!edit) {
        co_return TextEditResult::notWritten;
    }
    // Lines written into a document's paragraph stay inside it, each after a
    // line break; typed or pasted, each becomes a paragraph of its own.
    if (element->paragraph && edit->replacement.contains(QLatin1Char('\n'))) {
        co_return TextEditResult::notWritten;
    }
    if (!m_bus || !m_bus->isConnected() || m_abandoned) {
        co_return TextEditResult::notWritten;
    }
    FocusedText last = *current;
    TextEditResult result = co_await writeRange(current->element, *current, *edit, deadline, &last);
    if (result == TextEditResult::written) {
        co_await moveCaret(current->element, edit->newValue, TextRange{edit->caret, 0},
                           together(current->units, last.units));
    }
    if (result != TextEditResult::notWritten) {
        co_return result;
    }
    const QString deletedOnly =
        current->value.left(edit->range.location) + current->value.mid(edit->range.location + edit->range.length);
    if (edit->range.length > 0 && deletedOnly != current->value && last.value == deletedOnly) {
        // The element took the deletion and refused what comes in its
        // place: the words it removed go back.
        result = co_await putBack(current->element, *current, edit->range, last);
        co_return result;
    }
    // The element refused the edit and did not change: it may take only a
    // whole new value. The whole value is planned anew from what it holds now.
    const std::optional<TextEdit> whole = last.units == OffsetUnits::unknown ? std::nullopt : planner(last);
    if (!whole || m_abandoned) {
        co_return TextEditResult::notWritten;
    }
    FocusedText afterWhole = last;
    result = co_await writeWhole(current->element, last, *whole, deadline, &afterWhole);
    if (result == TextEditResult::written) {
        co_await moveCaret(current->element, whole->newValue, TextRange{whole->caret, 0},
                           together(last.units, afterWhole.units));
    } else if (result == TextEditResult::notWritten && afterWhole.value.isEmpty() && !last.value.isEmpty()) {
        result = co_await putBack(current->element, last, TextRange{0, last.value.size()}, afterWhole);
    }
    co_return result;
}

// Results do not count: the text is in either way.
QCoro::Task<void> AtspiTextEditor::moveCaret(TextElement element, QString value, TextRange selection, OffsetUnits units)
{
    if (units == OffsetUnits::unknown) {
        co_return;
    }
    const Reference node{element.service, QDBusObjectPath(element.path)};
    const int from = fromUtf16(value, selection.location, units);
    if (selection.length > 0) {
        const int to = fromUtf16(value, selection.location + selection.length, units);
        QDBusMessage select = method(node, textInterface, QStringLiteral("SetSelection"));
        select << 0 << from << to;
        if (firstArgument(co_await call(select, m_timing.callTimeoutMs)).toBool()) {
            co_return;
        }
        QDBusMessage add = method(node, textInterface, QStringLiteral("AddSelection"));
        add << from << to;
        co_await call(add, m_timing.callTimeoutMs);
        co_return;
    }
    QDBusMessage setCaret = method(node, textInterface, QStringLiteral("SetCaretOffset"));
    setCaret << from;
    co_await call(setCaret, m_timing.callTimeoutMs);
}

} // namespace quillane::desktop
