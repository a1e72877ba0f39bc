// The account session: browser sign-in, restore at start-up, sign-out and
// cloud sync from the signed-in account. The session (it holds tokens) lives
// in the Secret Service through the session store and never reaches a log.

#include "app/AppController.h"

#include "services/auth/DesktopAccountSessionStore.h"
#include "services/auth/DesktopBrowserAuthService.h"
#include "services/observability/QuillaneObservability.h"
#include "services/sync/CloudSyncCoordinator.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace quillane {

namespace {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &authError) {
        return authError.description();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Sign-in failed.");
    }
}

// Counts an account operation for as long as it runs; the counter is shared,
// so an operation that outlives the controller touches nothing freed.
class OperationScope {
public:
    explicit OperationScope(std::shared_ptr<int> counter)
        : m_counter(std::move(counter))
    {
        ++*m_counter;
    }
    ~OperationScope() { --*m_counter; }
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;

private:
    std::shared_ptr<int> m_counter;
};

} // namespace

void AppController::signInToAccountViaBrowser()
{
    if (!m_desktopBrowserAuthService) {
        m_appState->setLastAccountError(DesktopBrowserSignInError::missingConfiguration().description());
        m_appState->setAccountStatus(DesktopAccountStatus::error(QStringLiteral("account-sign-in-unavailable")));
        return;
    }
    // One browser sign-in at a time: a second click while the browser is
    // still open leaves that sign-in to finish instead of racing it.
    if (m_browserSignInRunning) {
        return;
    }
    m_appState->setAccountStatus(DesktopAccountStatus::signingIn());
    m_appState->setLastAccountError(std::nullopt);
    QCoro::Task<void> detached = runBrowserSignIn();
    Q_UNUSED(detached);
}

QCoro::Task<void> AppController::runBrowserSignIn()
{
    QPointer<AppController> weak(this);
    m_browserSignInRunning = true;
    OperationScope scope(m_accountOperations);
    DesktopBrowserAuthManaging *service = m_desktopBrowserAuthService.get();
    std::optional<DesktopAccountSession> session;
    std::exception_ptr failure;
    try {
        session = co_await service->signIn();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak) {
        co_return;
    }
    m_browserSignInRunning = false;
    if (failure) {
        const QString message = describe(failure);
        m_appState->setLastAccountError(message);
        m_appState->setAccountStatus(DesktopAccountStatus::error(message));
        co_return;
    }
    co_await persistAndActivateDesktopAccountSession(*session, true);
    if (weak) {
        bringAppToForegroundAfterBrowserSignIn();
    }
}

QCoro::Task<void> AppController::persistAndActivateDesktopAccountSession(DesktopAccountSession session,
                                                                         bool attemptCloudSyncBootstrap)
{
    QPointer<AppController> weak(this);
    const SessionSaveResult saved = co_await m_desktopAccountSessionStore->save(session);
    if (!weak) {
        co_return;
    }
    applyDesktopAccountSession(session);
    if (!saved.persisted) {
        // Signed in for this run only: say so rather than lose the session
        // silently at the next start.
        m_appState->setLastAccountError(saved.message);
    }
    if (!attemptCloudSyncBootstrap || m_appState->isCloudSyncSignedIn() || !session.firebaseCustomToken
        || session.firebaseCustomToken->isEmpty()) {
        co_return;
    }
    m_cloudSyncCoordinator->signInToCloudSync(session);
}

void AppController::applyDesktopAccountSession(const DesktopAccountSession &session)
{
    m_appState->setAccountUserID(session.userID);
    m_appState->setAccountEmail(session.email);
    m_appState->setAccountDisplayName(session.trimmedDisplayName());
    m_appState->setAccountStatus(DesktopAccountStatus::signedIn());
    m_appState->setLastAccountError(std::nullopt);
    QuillaneObservability::setTelemetryUserId(session.userID);
}

void AppController::startStoredSessionOperation(StoredSessionOperation operation)
{
    QCoro::Task<void> detached = runStoredSessionOperation(operation);
    Q_UNUSED(detached);
}

QCoro::Task<void> AppController::runStoredSessionOperation(StoredSessionOperation operation)
{
    QPointer<AppController> weak(this);
    OperationScope scope(m_accountOperations);
    std::optional<DesktopAccountSession> session = co_await m_desktopAccountSessionStore->load();
    if (!weak) {
        co_return;
    }
    auto running = (this->*operation)(std::move(session));
    co_await std::move(running);
}

void AppController::restoreDesktopAccountSessionIfNeeded()
{
    startStoredSessionOperation(&AppController::restoreStoredDesktopAccountSession);
}

QCoro::Task<void> AppController::restoreStoredDesktopAccountSession(std::optional<DesktopAccountSession> session)
{
    QPointer<AppController> weak(this);
    if (!session) {
        m_appState->setAccountStatus(DesktopAccountStatus::signedOut());
        co_return;
    }
    if (session->expiresAt > m_clock() + 60) {
        co_await m_desktopAccountSessionStore->save(*session);
        if (weak) {
            applyDesktopAccountSession(*session);
        }
        co_return;
    }
    if (!m_desktopBrowserAuthService) {
        co_await clearDesktopAccountSession();
        co_return;
    }
    m_appState->setAccountStatus(DesktopAccountStatus::refreshing());
    DesktopBrowserAuthManaging *service = m_desktopBrowserAuthService.get();
    std::optional<DesktopAccountSession> refreshed;
    std::exception_ptr failure;
    try {
        refreshed = co_await service->refresh(*session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak) {
        co_return;
    }
    if (failure) {
        co_await clearDesktopAccountSession();
        if (weak) {
            const QString message = describe(failure);
            m_appState->setLastAccountError(message);
            m_appState->setAccountStatus(DesktopAccountStatus::error(message));
        }
        co_return;
    }
    co_await m_desktopAccountSessionStore->save(*refreshed);
    if (weak) {
        applyDesktopAccountSession(*refreshed);
    }
}

void AppController::signOutOfAccount()
{
    startStoredSessionOperation(&AppController::signOutOfStoredAccount);
}

QCoro::Task<void> AppController::signOutOfStoredAccount(std::optional<DesktopAccountSession> session)
{
    QPointer<AppController> weak(this);
    m_cloudSyncCoordinator->signOutOfCloudSync();
    co_await clearDesktopAccountSession();
    if (!weak) {
        co_return;
    }
    // The remote sign-out starts only once the local state is cleared; it
    // holds the service and the session, not the controller.
    if (m_desktopBrowserAuthService && session) {
        QCoro::Task<void> remote = m_desktopBrowserAuthService->signOut(*session);
        Q_UNUSED(remote);
    }
}

QCoro::Task<void> AppController::clearDesktopAccountSession()
{
    QPointer<AppController> weak(this);
    try {
        co_await m_desktopAccountSessionStore->clear();
    } catch (...) {
        // The item stays in the Secret Service; the session is forgotten here all the same.
    }
    if (!weak) {
        co_return;
    }
    m_appState->setAccountUserID(std::nullopt);
    m_appState->setAccountEmail(std::nullopt);
    m_appState->setAccountDisplayName(std::nullopt);
    m_appState->setAccountStatus(DesktopAccountStatus::signedOut());
    m_appState->setLastAccountError(std::nullopt);
    QuillaneObservability::setTelemetryUserId(std::nullopt);
}

void AppController::enableCloudSyncFromSignedInAccount()
{
    startStoredSessionOperation(&AppController::enableCloudSyncFromStoredAccount);
}

QCoro::Task<void> AppController::enableCloudSyncFromStoredAccount(std::optional<DesktopAccountSession> session)
{
    if (!session) {
        m_appState->setLastSyncError(QStringLiteral("Sign in to your Quillane account first."));
        m_appState->setCloudSyncStatus(CloudSyncStatus::error(QStringLiteral("missing-account-session")));
        co_return;
    }
    m_cloudSyncCoordinator->signInToCloudSync(*session);
}

// Back in front of the browser: the window with the focus, else the first shown
// window that can take it (the settings window, else the dashboard). The
// overlay is shown first but refuses the focus, and the tray popover closes
// when it loses it: raising either would leave the browser in front.
void AppController::bringAppToForegroundAfterBrowserSignIn()
{
    const auto canTakeFocus = [](const QWindow *candidate) {
        return candidate->isVisible() && !candidate->flags().testFlag(Qt::WindowDoesNotAcceptFocus)
            && (candidate->type() == Qt::Window || candidate->type() == Qt::Dialog);
    };
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        const auto found = std::find_if(windows.begin(), windows.end(), canTakeFocus);
        window = found != windows.end() ? *found : nullptr;
    }
    if (!window) {
        return;
    }
    window->showNormal();
    window->raise();
    window->requestActivate();
}

} // namespace quillane
