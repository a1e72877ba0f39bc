#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quillane {

// A shared flag that one owner raises to stop an operation, plus the actions
// that make the stop real (kill a child process, abort a download). Copies
// share the same state. Actions run on the thread that calls cancel(), which
// for the services here is the main thread; isCancelled() may be polled from
// any thread (a hashing worker, for instance).
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const;
    void cancel();

    // Runs `action` once when the token is cancelled (at once when it already
    // is) for as long as the returned registration lives.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();

    private:
        friend class CancellationToken;
        struct State;
        std::weak_ptr<State> m_state;
        quint64 m_id = 0;
    };
    [[nodiscard]] Registration onCancel(std::function<void()> action) const;

private:
    std::shared_ptr<Registration::State> m_state;
};

// Every operation an object has in flight, so that the object's cancel() can
// stop all of them at once. Copies share the same set.
class CancellationScope {
public:
    CancellationScope();

    // One operation's token; it leaves the scope when the returned guard dies.
    class Operation {
    public:
        Operation(Operation &&) noexcept = default;
        Operation &operator=(Operation &&) noexcept = default;
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;
        ~Operation();

        const CancellationToken &token() const { return m_token; }

    private:
        friend class CancellationScope;
        Operation(std::weak_ptr<struct CancellationScopeState> scope, CancellationToken token, quint64 id);
        std::weak_ptr<struct CancellationScopeState> m_scope;
        CancellationToken m_token;
        quint64 m_id = 0;
    };

    [[nodiscard]] Operation begin() const;
    void cancelAll() const;

private:
    std::shared_ptr<struct CancellationScopeState> m_state;
};

} // namespace quillane
