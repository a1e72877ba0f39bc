/*
 * Passes a stop request on to operations in flight. Copies of a token share an atomic flag and a
 * locked map of actions: onCancel() adds an action, the end of its Registration removes it, and
 * cancel() runs what is there. A CancellationScope keeps a map of tokens in the same way, so
 * cancelAll() reaches the operations whose guards are alive. Registrations and guards hold weak
 * pointers and may outlive their token or scope.
 */
#include "services/engines/Cancellation.h"

#include <utility>

namespace quillane {

struct CancellationToken::Registration::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    quint64 nextID = 1;
    std::map<quint64, std::function<void()>> actions;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<Registration::State>())
{
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancellationToken::cancel()
{
    std::map<quint64, std::function<void()>> actions;
    {
        std::lock_guard lock(m_state->mutex);
        // exchange() returns the old value, so only the first call goes on. The flag changes under
        // the lock so that a concurrent onCancel() either gets its action into the map before the
        // swap or sees the flag and runs it itself.
        if (m_state->cancelled.exchange(true)) {
            return;
        }
        actions.swap(m_state->actions);
    }
    // Outside the lock: an action may well register or drop registrations.
    for (auto &entry : actions) {
        entry.second();
    }
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> action) const
{
    Registration registration;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load()) {
            registration.m_state = m_state;
            registration.m_id = m_state->nextID++;
            m_state->actions.emplace(registration.m_id, std::move(action));
            return registration;
        }
    }
    // Reached only when the token is already cancelled. The lock is released by now, so the action
    // may use the token; the returned registration is empty.
    action();
    return registration;
}

CancellationToken::Registration::Registration(Registration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationToken::Registration &CancellationToken::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        // Takes over the old registration, and its destructor removes the old action at the end of
        // this block. Overwriting the members alone would leave that action in the map.
        Registration dropped(std::move(*this));
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationToken::Registration::~Registration()
{
    if (auto state = m_state.lock()) {
        std::lock_guard lock(state->mutex);
        state->actions.erase(m_id);
    }
}

struct CancellationScopeState {
    std::mutex mutex;
    quint64 nextID = 1;
    std::map<quint64, CancellationToken> operations;
};

CancellationScope::CancellationScope()
    : m_state(std::make_shared<CancellationScopeState>())
{
}

CancellationScope::Operation CancellationScope::begin() const
{
    CancellationToken token;
    std::lock_guard lock(m_state->mutex);
    const quint64 id = m_state->nextID++;
    m_state->operations.emplace(id, token);
    return Operation(m_state, token, id);
}

void CancellationScope::cancelAll() const
{
    std::map<quint64, CancellationToken> operations;
    {
        std::lock_guard lock(m_state->mutex);
        // Copied rather than swapped, because the operations leave the scope only with their
        // guards. Cancelling happens after the lock is released: an action may end an Operation,
        // whose destructor locks the same mutex.
        operations = m_state->operations;
    }
    for (auto &entry : operations) {
        entry.second.cancel();
    }
}

CancellationScope::Operation::Operation(std::weak_ptr<CancellationScopeState> scope, CancellationToken token,
                                        quint64 id)
    : m_scope(std::move(scope))
    , m_token(std::move(token))
    , m_id(id)
{
}

CancellationScope::Operation::~Operation()
{
    if (auto scope = m_scope.lock()) {
        std::lock_guard lock(scope->mutex);
        scope->operations.erase(m_id);
    }
}

} // namespace quillane
