/*
 * A model of the progress bar that any thread may use: each setter changes one field of the view
 * under the mutex, then calls the listener once the lock is released.
 */
#include "protocol/progress.h"

#include <utility>

template <typename TChange> void TProgress::Change(TChange change) {
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        change(m_view);
        // Copied under the lock, so a SetListener on another thread cannot replace it while it
        // runs.
        listener = m_listener;
    }
    if (listener) {
        listener();
    }
}

void TProgress::SetMax(int max) {
    Change([max](TView& view) { view.Max = max; });
}

void TProgress::SetPosition(int position) {
    Change([position](TView& view) { view.Position = position; });
}

void TProgress::SetVisible(bool visible) {
    Change([visible](TView& view) { view.Visible = visible; });
}

TProgress::TView TProgress::Get() const {
    std::lock_guard lock(m_mutex);
    return m_view;
}

void TProgress::SetListener(std::function<void()> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}
