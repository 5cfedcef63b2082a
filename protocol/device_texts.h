#pragma once

#include "core/byte_string.h"

#include <mutex>

// What the run has learnt about the device. The worker writes these texts while it
// takes the device's answers apart; the front ends read them when the process state
// moves on. Every text is written before the state that announces it.
struct TDeviceTextValues {
    ByteString MacText;           // 12 upper-case hex digits; emptied when a run starts
    ByteString SerialText;        // 8 upper-case hex digits
    ByteString LoaderVersionText; // the boot loader's text, right-trimmed
    ByteString AppVersionText;    // "1.0" and the application's version number
    ByteString DeviceProgramText; // the device program's date text, right-trimmed
};

class TDeviceTexts {
public:
    TDeviceTextValues Snapshot() const;
    void Set(ByteString TDeviceTextValues::*field, ByteString value);

private:
    mutable std::mutex m_mutex;
    TDeviceTextValues m_values;
};
