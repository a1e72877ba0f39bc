#pragma once

// A session whose test walks through the onboarding window over the
// accessibility bus, as a person clicking it would.

#include "AccessibleWindow.h"
#include "QuillaneSession.h"

#include <QStringList>

#include <string>

namespace quillane::test {

class OnboardingSession : public QuillaneSession {
public:
    static inline const QString windowTitle = QStringLiteral("Onboarding");

protected:
    qint64 pid() const { return quillane->processId(); }

    // The rail and the stage's row of buttons stay in view; any other
    // control is first scrolled into view within the step.
    void click(const QString &name)
    {
        static const QStringList alwaysInView{QStringLiteral("Back"),          QStringLiteral("Continue"),
                                              QStringLiteral("Allow Access"),  QStringLiteral("Prepare Quillane"),
                                              QStringLiteral("Skip Practice"), QStringLiteral("Finish Onboarding"),
                                              QStringLiteral("READY"),         QStringLiteral("PERMISSIONS")};
        ASSERT_TRUE(reader.click(pid(), windowTitle, name, stepMs,
                                 alwaysInView.contains(name) ? QString() : QStringLiteral("Onboarding step")))
            << "no \"" << name.toStdString() << "\" among: " << names();
        spin(400);
    }

    void expectShown(const QString &name, bool prefix = false)
    {
        EXPECT_TRUE(reader.waitFor(pid(), windowTitle, name, stepMs, prefix))
            << "no \"" << name.toStdString() << "\" among: " << names();
    }

    std::string names() { return reader.namesInWindow(pid(), windowTitle).join(u'|').toStdString(); }

    AccessibleWindowReader reader;
};

} // namespace quillane::test
