/*
 * Keeps, under one mutex, the first failure of a run and how far the run got with the device.
 * Noting an erase clears any earlier verification, and DeviceHolds ranks a verified image above a
 * sent erase, and a sent erase above an untouched device.
 */
#include "protocol/run_outcome.h"

#include <utility>

void TRunOutcome::Reset() {
    std::lock_guard lock(m_mutex);
    m_failure = {};
    m_eraseSent = false;
    m_verified = false;
}

void TRunOutcome::Fail(TRunFailure failure) {
    std::lock_guard lock(m_mutex);
    // Once Kind is not None, later failures are dropped until Reset.
    if (m_failure.Kind == TRunFailureKind::None) {
        m_failure = std::move(failure);
    }
}

void TRunOutcome::NoteEraseSent() {
    std::lock_guard lock(m_mutex);
    m_eraseSent = true;
    m_verified = false;
}

void TRunOutcome::NoteVerified() {
    std::lock_guard lock(m_mutex);
    m_verified = true;
}

TRunFailure TRunOutcome::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

TDeviceHolds TRunOutcome::DeviceHolds() const {
    std::lock_guard lock(m_mutex);
    if (m_verified) {
        return TDeviceHolds::Programmed;
    }
    return m_eraseSent ? TDeviceHolds::NoCompleteProgram : TDeviceHolds::Untouched;
}
