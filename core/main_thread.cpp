#include "core/main_thread.h"

bool TDirectMainThread::Synchronize(const std::function<void()>& fn, std::stop_token stop) {
    std::lock_guard lock(m_mutex);
    if (stop.stop_requested()) {
        return false;
    }
    const auto previous = m_runner;
    m_runner = std::this_thread::get_id();
    fn();
    m_runner = previous;
    return true;
}

bool TDirectMainThread::IsMainThread() const {
    // The runner is only written under the mutex; a thread that holds it (the one
    // running the work) sees its own id. Anybody else is not the "main" thread.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    return m_runner == std::this_thread::get_id();
}

struct TQueuedMainThread::TItem {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
    bool dropped = false;
};

TQueuedMainThread::TQueuedMainThread() : m_owner(std::this_thread::get_id()) {}

TQueuedMainThread::~TQueuedMainThread() { Shutdown(); }

bool TQueuedMainThread::Synchronize(const std::function<void()>& fn, std::stop_token stop) {
    if (IsMainThread()) {
        fn();
        return true;
    }
    auto item = std::make_shared<TItem>();
    item->fn = fn;
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown || stop.stop_requested()) {
            return false;
        }
        m_queue.push_back(item);
        m_woken = true;
        wake = m_wake;
    }
    m_cv.notify_all();
    if (wake) {
        wake();
    }
    // The callback takes the lock itself, so it is registered before we hold it.
    std::stop_callback onStop(stop, [this] {
        std::lock_guard inner(m_mutex);
        m_cv.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return item->done || item->dropped || (stop.stop_requested() && !item->started); });
    if (!item->done && !item->started) {
        item->dropped = true;
        return false;
    }
    return item->done;
}

bool TQueuedMainThread::IsMainThread() const { return std::this_thread::get_id() == m_owner; }

int TQueuedMainThread::ProcessPending() {
    int count = 0;
    for (;;) {
        std::shared_ptr<TItem> item;
        {
            std::lock_guard lock(m_mutex);
            while (!m_queue.empty() && m_queue.front()->dropped) {
                m_queue.pop_front();
            }
            if (m_queue.empty()) {
                m_woken = false;
                return count;
            }
            item = m_queue.front();
            m_queue.pop_front();
            item->started = true;
        }
        item->fn();
        ++count;
        {
            std::lock_guard lock(m_mutex);
            item->done = true;
        }
        m_cv.notify_all();
    }
}

int TQueuedMainThread::WaitAndProcess(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, timeout, [&] { return m_woken || m_shutdown; });
        m_woken = false;
    }
    return ProcessPending();
}

void TQueuedMainThread::Wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_cv.notify_all();
}

void TQueuedMainThread::SetWakeCallback(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

void TQueuedMainThread::Shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
        for (auto& item : m_queue) {
            item->dropped = true;
        }
        m_queue.clear();
    }
    m_cv.notify_all();
}
