#pragma once

#include <functional>
#include <mutex>

// The progress bar `Progres` as a model: the front end sets the maximum and hides it
// before a run, the worker shows it and moves the position. Front ends draw it from
// Get(); the listener tells them when to look again.
class TProgress {
public:
    struct TView {
        int Max = 0;
        int Position = 0;
        bool Visible = false;
    };

    void SetMax(int max);
    void SetPosition(int position);
    void SetVisible(bool visible);
    TView Get() const;

    // Called after every setter call (also when the value stays the same), on the
    // calling thread and outside the lock, so the listener may call Get().
    void SetListener(std::function<void()> listener);

private:
    template <typename TChange> void Change(TChange change);

    mutable std::mutex m_mutex;
    TView m_view;
    std::function<void()> m_listener;
};
