/*
 * One mutex guards all texts: Set replaces one field by member pointer, Snapshot copies them all.
 */
#include "protocol/device_texts.h"

#include <utility>

TDeviceTextValues TDeviceTexts::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_values;
}

void TDeviceTexts::Set(ByteString TDeviceTextValues::*field, ByteString value) {
    std::lock_guard lock(m_mutex);
    m_values.*field = std::move(value);
}
