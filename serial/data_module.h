#pragma once

#include "core/byte_string.h"
#include "core/log_hub.h"
#include "core/main_thread.h"
#include "serial/comm64.h"
#include "serial/rx_buffer.h"

#include <functional>
#include <mutex>

// The program's data module: the serial port, the receive buffer the port fills,
// and the traffic log of both directions.
class TDataMod {
public:
    // Bytes a delivery reads at once, and bytes of one delivery that are kept.
    static constexpr int ScratchSize = 32768;
    static constexpr int MaxKeptPerDelivery = 1024;

    // Comm starts with the line settings of the device link: 115200 baud, 8 data
    // bits, no parity, one stop bit, all nine events, 1024-byte queues.
    TDataMod(ISerialPlatform& platform, IMainThread& mainThread, TLogHub& log);

    TDataMod(const TDataMod&) = delete;
    TDataMod& operator=(const TDataMod&) = delete;

    // Attached to Comm.OnRxCharSignal; runs on the main thread for each delivery of
    // received bytes. Reads them all, logs " CAT ! n" for the bytes beyond the first
    // 1024 and "RX:" with the kept ones, and appends those to RxBuf.
    void CommRxCharSignal(TComm64& sender, int count);
    // Writes the bytes (returns when the port has taken them) and logs "TX: ".
    void SendData(const ByteString& data);
    // Called after each append to RxBuf, on the appending thread, outside every lock.
    void SetRxListener(std::function<void()> listener);

private:
    TLogHub& m_log;
    std::mutex m_listenerMutex;
    std::function<void()> m_rxListener;

public:
    TRxBuf RxBuf;
    // Last, so it is destroyed first: its deliveries have stopped before anything
    // they use goes away.
    TComm64 Comm;
};
