/*
 * Grabs a list of shortcuts through X11Hotkeys and routes each press to its binding's handler by
 * number. registerBindings() replaces the whole previous list: it releases the old grabs, installs
 * the handler, then grabs the bindings one at a time and reports the refusals together at the end.
 * Refused bindings are kept with their numbers, so that retryRefusedBindings() can ask for just
 * those again. A press comes back through handleHotkeyPressed(), which looks the number up in the
 * map that grab() fills.
 */
#include "services/system/GlobalHotkeyManager.h"

#include "platform/x11/X11Hotkeys.h"
#include "services/observability/QuillaneObservability.h"

#include <QStringList>

#include <algorithm>

namespace quillane {

// description() reads the other members, so m_what must stay the last one declared: members are
// initialised in declaration order.
HotkeyRegistrationError::HotkeyRegistrationError(Kind kind, QString bindingID, QString shortcut, std::int32_t status)
    : m_kind(kind)
    , m_bindingID(std::move(bindingID))
    , m_shortcut(std::move(shortcut))
    , m_status(status)
    , m_what(description().toStdString())
{
}

HotkeyRegistrationError HotkeyRegistrationError::installFailed(std::int32_t status)
{
    return HotkeyRegistrationError(Kind::installFailed, QString(), QString(), status);
}

HotkeyRegistrationError HotkeyRegistrationError::registerFailed(const QString &bindingID, const QString &shortcut,
                                                                std::int32_t status)
{
    return HotkeyRegistrationError(Kind::registerFailed, bindingID, shortcut, status);
}

QString HotkeyRegistrationError::description() const
{
    switch (m_kind) {
    case Kind::installFailed:
        return QStringLiteral("Could not install hotkey event handler (status %1).").arg(m_status);
    case Kind::registerFailed:
        // The first arg() fills %1 and %2 together, which leaves %3 for the status.
        return QStringLiteral("Could not register shortcut %1 for %2 (status %3).")
            .arg(m_shortcut, m_bindingID)
            .arg(m_status);
    }
    return QString();
}

bool HotkeyRegistrationError::operator==(const HotkeyRegistrationError &other) const
{
    return m_kind == other.m_kind && m_bindingID == other.m_bindingID && m_shortcut == other.m_shortcut
        && m_status == other.m_status;
}

// m_failures must be declared before m_what, because description() walks the list that was just
// moved in.
HotkeyRegistrationFailures::HotkeyRegistrationFailures(std::vector<HotkeyRegistrationError> failures)
    : m_failures(std::move(failures))
    , m_what(description().toStdString())
{
}

QString HotkeyRegistrationFailures::description() const
{
    QStringList sentences;
    for (const HotkeyRegistrationError &failure : m_failures) {
        sentences.append(failure.description());
    }
    return sentences.join(QLatin1Char(' '));
}

GlobalHotkeyManager::GlobalHotkeyManager()
    : m_hotkeys(std::make_unique<x11::X11Hotkeys>())
{
}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    // The installed handler captures this object, so it has to be removed, and the grabs released,
    // while m_hotkeys still exists.
    unregister();
}

namespace {

void logWorksAgain(const HotkeyBinding &binding)
{
    QuillaneObservability::log(
        TelemetryLevel::info, QStringLiteral("hotkey_registered_again"),
        QStringLiteral("Shortcut %1 for %2 works now.").arg(binding.shortcut.normalized().displayText(), binding.id));
}

} // namespace

std::optional<HotkeyRegistrationError> GlobalHotkeyManager::grab(std::uint32_t number, const HotkeyBinding &binding)
{
    const HotkeyShortcut shortcut = binding.shortcut.normalized();
    x11::X11Hotkeys::HotkeyRef ref = 0;
    const std::int32_t status =
        m_hotkeys->registerHotkey(shortcut.keyCode, shortcut.modifiers, x11::HotkeyID{signature, number}, &ref);
    // An ok status without a reference also counts as a refusal, reported with status 0: there
    // would be nothing to hand to unregisterHotkey() later.
    if (status != x11::HotkeyStatus::ok || ref == 0) {
        return HotkeyRegistrationError::registerFailed(binding.id, shortcut.displayText(),
                                                       status == x11::HotkeyStatus::ok ? 0 : status);
    }
    // Both containers change only after a grant, so a refused number has no map entry. The stored
    // binding carries the normalised shortcut, not the one passed in.
    m_registeredHotkeys.push_back(ref);
    m_bindingsByHotKeyID[number] = HotkeyBinding(binding.id, shortcut, binding.handler);
    return std::nullopt;
}

void GlobalHotkeyManager::registerBindings(const std::vector<HotkeyBinding> &bindings)
{
    // The old refusals are set aside because the loop below refills m_refused; they are needed
    // there to tell which bindings work again.
    const std::vector<Refused> refusedBefore = std::move(m_refused);
    m_refused.clear();
    unregister();
    // This must follow unregister(), which empties m_lastBindings, and precede the installation,
    // so that a retry still has the list if that fails.
    m_lastBindings = bindings;

    const std::int32_t installStatus =
        m_hotkeys->installHandler([this](const x11::HotkeyID &id) { return handleHotkeyPressed(id); });
    if (installStatus != x11::HotkeyStatus::ok) {
        throw HotkeyRegistrationError::installFailed(installStatus);
    }
    m_eventHandlerInstalled = true;

    std::vector<HotkeyRegistrationError> failures;
    std::uint32_t number = 0;
    for (const HotkeyBinding &binding : bindings) {
        // The number stays the binding's position even when an earlier one was refused.
        ++number;
        // With three bindings and the second refused, the map holds numbers 1 and 3, and m_refused
        // keeps number 2 for a later grab.
        if (std::optional<HotkeyRegistrationError> failure = grab(number, binding)) {
            failures.push_back(*failure);
            m_refused.push_back(Refused{number, binding});
            continue;
        }
        // The id and the keys must both match: a binding that was given a different shortcut since
        // its refusal is not reported as working again.
        const bool wasRefused = std::any_of(refusedBefore.begin(), refusedBefore.end(), [&](const Refused &refused) {
            return refused.binding.id == binding.id
                && refused.binding.shortcut.normalized() == binding.shortcut.normalized();
        });
        if (wasRefused) {
            logWorksAgain(binding);
        }
    }
    // The keys are held from here on: a line to wait for, where another
    // client must not try the same keys before (it would take them).
    QuillaneObservability::log(TelemetryLevel::debug, QStringLiteral("hotkeys_registered"),
                               QStringLiteral("%1 of %2").arg(m_registeredHotkeys.size()).arg(bindings.size()));
    // Thrown only after the whole list has been tried, so the granted bindings stay in force and a
    // caller that catches this can go on using them.
    if (!failures.empty()) {
        throw HotkeyRegistrationFailures(std::move(failures));
    }
}

void GlobalHotkeyManager::retryRefusedBindings()
{
    // After a plain unregister() the last list is empty as well, so a retry then does nothing,
    // even if m_refused still has entries.
    if (!m_eventHandlerInstalled) {
        // Not even the handler could be installed last time: all of it again.
        if (!m_lastBindings.empty()) {
            // The copy is needed: registerBindings() takes a reference and clears m_lastBindings
            // through unregister() before it reads the list.
            const std::vector<HotkeyBinding> bindings = m_lastBindings;
            registerBindings(bindings);
        }
        return;
    }
    std::vector<Refused> still;
    std::vector<HotkeyRegistrationError> failures;
    // Bindings already held are not touched, so their keys are never released during a retry.
    for (Refused &refused : m_refused) {
        if (std::optional<HotkeyRegistrationError> failure = grab(refused.number, refused.binding)) {
            failures.push_back(*failure);
            still.push_back(std::move(refused));
            continue;
        }
        logWorksAgain(refused.binding);
    }
    // Granted bindings drop out of the list here, so the next retry neither grabs nor logs them a
    // second time.
    m_refused = std::move(still);
    if (!failures.empty()) {
        throw HotkeyRegistrationFailures(std::move(failures));
    }
}

void GlobalHotkeyManager::unregister()
{
    for (const std::uint64_t ref : m_registeredHotkeys) {
        m_hotkeys->unregisterHotkey(ref);
    }
    m_registeredHotkeys.clear();
    m_bindingsByHotKeyID.clear();
    // Forgetting the list keeps a later retry from bringing back shortcuts that were deliberately
    // released.
    m_lastBindings.clear();
    if (m_eventHandlerInstalled) {
        m_hotkeys->removeHandler();
        m_eventHandlerInstalled = false;
    }
}

std::int32_t GlobalHotkeyManager::handleHotkeyPressed(const x11::HotkeyID &id)
{
    if (id.signature != signature) {
        return x11::HotkeyStatus::eventNotHandled;
    }
    const auto it = m_bindingsByHotKeyID.find(id.number);
    if (it == m_bindingsByHotKeyID.end()) {
        return x11::HotkeyStatus::eventNotHandled;
    }
    // The action may register a new list, which replaces this binding.
    const std::function<void()> action = it->second.handler;
    // A binding with an empty handler still counts as handled. No member is read after the call,
    // since the action may have rebuilt the map.
    if (action) {
        action();
    }
    return x11::HotkeyStatus::ok;
}

} // namespace quillane
