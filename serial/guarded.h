#pragma once

#include <mutex>
#include <utility>

// A property that one thread writes and another reads (the wizard sets the port
// name on the GUI thread, the run worker opens the port): a plain value behind its
// own lock, assigned and read like the field it stands for.
template <typename T> class TGuarded {
public:
    TGuarded() = default;
    TGuarded(T value) : m_value(std::move(value)) {}
    TGuarded(const TGuarded&) = delete;
    TGuarded& operator=(const TGuarded&) = delete;

    TGuarded& operator=(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        return *this;
    }
    T Get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    operator T() const { return Get(); }
    bool operator==(const T& other) const { return Get() == other; }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};
