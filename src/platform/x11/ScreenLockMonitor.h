#pragma once

// Whether the user's screen is locked or blanked by a screen saver, as far as
// the desktop tells: the login manager's LockedHint for this session (system
// bus), the org.freedesktop.ScreenSaver and org.gnome.ScreenSaver services
// (session bus, GetActive and ActiveChanged), the X screen-saver extension's
// state, and, for lockers that tell nobody (slock and its kind), unmanaged
// windows that take input and together cover the whole X screen or every
// monitor, mapped at the root or inside a compositing manager's overlay
// window. Any one of them saying so counts. Main thread only.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace quillane::x11 {

// What typing and the overlay ask about the lock: the desktop's own, one
// monitor shared by every copy, or fakes in tests.
struct ScreenLockSource {
    std::function<bool()> isLocked;
    // Calls `changed` whenever the answer may have changed, for as long as
    // `context` lives.
    std::function<void(QObject *context, std::function<void()> changed)> watch;

    static ScreenLockSource desktop();
};

class ScreenLockMonitorPrivate;

class ScreenLockMonitor final : public QObject {
    Q_OBJECT

public:
    enum Source : std::uint8_t {
        loginSession = 1,
        freedesktopScreenSaver = 2,
        gnomeScreenSaver = 4,
        xScreenSaver = 8,
        coveringWindow = 16,
    };

    explicit ScreenLockMonitor(QObject *parent = nullptr);
    ~ScreenLockMonitor() override;

    // Reads what the X server has already sent first, so a locker mapped a
    // moment ago counts.
    bool isLocked();
    // The sources that say so now (Source bits).
    std::uint8_t activeSources();

Q_SIGNALS:
    void lockedChanged(bool locked);

private:
    friend class ScreenLockMonitorPrivate;
    void setSource(Source source, bool active);

    std::uint8_t m_active = 0;
    std::unique_ptr<ScreenLockMonitorPrivate> d;
};

} // namespace quillane::x11
