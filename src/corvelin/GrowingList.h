#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace corvelin {

// The registries' storage: a thread-safe list of shared objects that only
// grows. Readers get a copy, so whatever they call may register more without
// deadlock. A null entry is not registered.
template <typename T>
class GrowingList {
public:
    explicit GrowingList(std::vector<std::shared_ptr<T>> items = {})
        : m_items(std::move(items))
    {
    }

    void add(std::shared_ptr<T> item)
    {
        if (!item) {
            return;
        }
        std::lock_guard guard(m_lock);
        m_items.push_back(std::move(item));
    }

    std::vector<std::shared_ptr<T>> items() const
    {
        std::lock_guard guard(m_lock);
        return m_items;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<T>> m_items;
};

} // namespace corvelin
