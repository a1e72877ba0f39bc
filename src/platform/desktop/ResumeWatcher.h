#pragma once

// Tells when the machine has woken from suspend or hibernation, as logind
// announces it on the system bus (PrepareForSleep with false). Only logind's
// own announcement counts; without a system bus nothing is ever told.

#include <QObject>

namespace quillane::desktop {

class ResumeWatcher : public QObject {
    Q_OBJECT

public:
    explicit ResumeWatcher(QObject *parent = nullptr);

    // Whether the system bus took the subscription.
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void resumed();

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    bool m_watching = false;
};

} // namespace quillane::desktop
