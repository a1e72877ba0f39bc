#include "services/system/GlobalHotkeyManager.h"

#include "platform/x11/X11Hotkeys.h"
#include "services/observability/QuillaneObservability.h"

#include <QStringList>

namespace quillane {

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
    unregister();
}

void GlobalHotkeyManager::registerBindings(const std::vector<HotkeyBinding> &bindings)
{
    unregister();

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
        const HotkeyShortcut shortcut = binding.shortcut.normalized();
        x11::X11Hotkeys::HotkeyRef ref = 0;
        const std::int32_t status =
            m_hotkeys->registerHotkey(shortcut.keyCode, shortcut.modifiers, x11::HotkeyID{signature, number}, &ref);
        if (status != x11::HotkeyStatus::ok || ref == 0) {
            failures.push_back(HotkeyRegistrationError::registerFailed(binding.id, shortcut.displayText(),
                                                                       status == x11::HotkeyStatus::ok ? 0 : status));
            continue;
        }
        m_registeredHotkeys.push_back(ref);
        m_bindingsByHotKeyID[number] = HotkeyBinding(binding.id, shortcut, binding.handler);
    }
    // The keys are held from here on: a line to wait for, where another
    // client must not try the same keys before (it would take them).
    QuillaneObservability::log(TelemetryLevel::debug, QStringLiteral("hotkeys_registered"),
                               QStringLiteral("%1 of %2").arg(m_registeredHotkeys.size()).arg(bindings.size()));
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
    if (action) {
        action();
    }
    return x11::HotkeyStatus::ok;
}

} // namespace quillane
