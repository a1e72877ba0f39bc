#pragma once

// Interfaces of the two browser sign-ins. The controller holds them as
// interfaces, so that a build without a configured backend simply has none
// and tests can hand in their own.

#include "core/ServiceInterfaces.h"
#include "models/AccountModels.h"

#include <qcorotask.h>

namespace quillane {

// Sign-in with the product's web backend through the default browser.
class DesktopBrowserAuthManaging {
public:
    virtual ~DesktopBrowserAuthManaging() = default;
    // Throws the sign-in's error, whose description is shown to the user.
    virtual QCoro::Task<DesktopAccountSession> signIn() = 0;
    virtual QCoro::Task<DesktopAccountSession> refresh(DesktopAccountSession session) = 0;
    // Tells the backend; never throws.
    virtual QCoro::Task<void> signOut(DesktopAccountSession session) = 0;
};

// Google sign-in through the default browser, for a Firebase Google credential.
class GoogleSignInManaging {
public:
    virtual ~GoogleSignInManaging() = default;
    virtual QCoro::Task<GoogleOAuthTokens> signIn() = 0;
};

} // namespace quillane
