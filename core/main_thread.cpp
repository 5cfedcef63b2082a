/*
 * Two ways to run work on a main thread. TDirectMainThread runs each call on the caller's own
 * thread but lets only one thread at a time hold the runner slot, and a stop token can end the
 * wait for that slot. TQueuedMainThread queues items under one mutex and blocks each caller until
 * the owning thread drains them in ProcessPending or WaitAndProcess. The started, done and dropped
 * flags on each item decide whether a stopped or shut-down caller gets false.
 */
#include "core/main_thread.h"

bool TDirectMainThread::Synchronize(const std::function<void()>& fn, std::stop_token stop) {
    const auto self = std::this_thread::get_id();
    {
        std::unique_lock lock(m_mutex);
        // Without this, a runner that calls Synchronize again would wait for its own turn to end
        // and never wake.
        if (m_runner == self) {
            lock.unlock();
            fn(); // work handed over from inside work: it runs in place
            return true;
        }
        // The wait gives false when stop is requested before the slot is free; the caller then
        // returns without running fn.
        if (stop.stop_requested() ||
            !m_turn.wait(lock, stop, [&] { return m_runner == std::thread::id{}; })) {
            return false;
        }
        m_runner = self;
    }
    // Frees the slot and wakes the waiters even when fn throws.
    struct TTurnEnd {
        TDirectMainThread& owner;
        ~TTurnEnd() {
            {
                std::lock_guard inner(owner.m_mutex);
                owner.m_runner = std::thread::id{};
            }
            owner.m_turn.notify_all();
        }
    } turnEnd{*this};
    fn();
    return true;
}

bool TDirectMainThread::IsMainThread() const {
    // Only the thread running handed-over work is the "main" thread, and only while
    // it runs it.
    std::lock_guard lock(m_mutex);
    return m_runner == std::this_thread::get_id();
}

struct TQueuedMainThread::TItem {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
    bool dropped = false;
};

TQueuedMainThread::TQueuedMainThread() : m_owner(std::this_thread::get_id()) {}

TQueuedMainThread::~TQueuedMainThread() {
    Shutdown();
}

bool TQueuedMainThread::Synchronize(const std::function<void()>& fn, std::stop_token stop) {
    // Work from the owning thread runs in place; queueing it would deadlock, because only that
    // thread drains the queue.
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
        // m_woken lets a WaitAndProcess that begins waiting after this notify still see the work.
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
    // A stop releases the caller only while the item has not started; once the owner has taken the
    // item, the caller waits for it to finish.
    m_cv.wait(lock, [&] { return item->done || item->dropped || (stop.stop_requested() && !item->started); });
    // Marking the item dropped makes ProcessPending skip it; an item already dropped by Shutdown
    // also ends here with false.
    if (!item->done && !item->started) {
        item->dropped = true;
        return false;
    }
    return item->done;
}

bool TQueuedMainThread::IsMainThread() const {
    return std::this_thread::get_id() == m_owner;
}

int TQueuedMainThread::ProcessPending() {
    int count = 0;
    for (;;) {
        std::shared_ptr<TItem> item;
        {
            std::lock_guard lock(m_mutex);
            // Items whose callers stopped are discarded without being run.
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
        // The waiting thread is released even when the work throws; otherwise it
        // would wait for ever for an item that nobody will finish.
        struct TFinish {
            TQueuedMainThread& owner;
            TItem& item;
            ~TFinish() {
                {
                    std::lock_guard lock(owner.m_mutex);
                    item.done = true;
                }
                owner.m_cv.notify_all();
            }
        } finish{*this, *item};
        item->fn();
        ++count;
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
