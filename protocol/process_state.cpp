/*
 * Keeps the shared process state and its two tick marks under one mutex. SetState records a change
 * and notifies the listener; CheckTimer compares the clock with the entry and last-send ticks to
 * pace re-sends and bound a state's length.
 */
#include "protocol/process_state.h"

// m_state already starts as psIdle, so this SetState returns early: no tick is taken and no
// listener runs.
TStanProcesu::TStanProcesu(IClock& clock) : m_clock(clock) {
    SetState(psIdle);
}

void TStanProcesu::SetState(std::uint8_t state) {
    if (state > psLast) {
        return;
    }
    std::function<void(std::uint8_t)> listener;
    {
        std::lock_guard lock(m_mutex);
        if (state == m_state) {
            return;
        }
        // A zeroed last-send tick makes the new state's first CheckTimer normally answer tvSend at
        // once.
        m_lastSendTick = 0;
        m_stateStartTick = m_clock.GetTickCount();
        m_state = state;
        // The listener is copied under the lock and called after its release, so it may call back
        // into this object.
        listener = m_listener;
    }
    if (listener) {
        listener(state);
    }
}

std::uint8_t TStanProcesu::GetState() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void TStanProcesu::RestartTimer() {
    std::lock_guard lock(m_mutex);
    m_lastSendTick = 0;
    m_stateStartTick = m_clock.GetTickCount();
}

TTimerVerdict TStanProcesu::CheckTimer(std::uint32_t interval, std::uint32_t limit) {
    std::lock_guard lock(m_mutex);
    const std::uint32_t now = m_clock.GetTickCount();
    // Unsigned differences stay right across the counter's wrap.
    if (static_cast<std::uint32_t>(now - m_stateStartTick) > limit) {
        return tvExpired;
    }
    if (static_cast<std::uint32_t>(now - m_lastSendTick) > interval) {
        m_lastSendTick = now;
        return tvSend;
    }
    return tvWait;
}

void TStanProcesu::SetChangeListener(std::function<void(std::uint8_t)> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}
