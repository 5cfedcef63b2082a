#pragma once

#include "core/byte_string.h"
#include "core/log_hub.h"
#include "core/main_thread.h"
#include "serial/comm64.h"
#include "serial/rx_buffer.h"

#include <functional>
#include <mutex>

// Where the port's event deliveries, and so the receive path, run.
enum class TRxDelivery {
    MainThread,  // handed to the main thread, as the port component does it
    EventThread, // in place on the port's event thread: an answer reaches RxBuf (and
                 // wakes the run) however busy the main thread is
};

// The program's data module: the serial port, the receive buffer the port fills,
// and the traffic log of both directions.
class TDataMod {
public:
    // Bytes a delivery reads at once, and bytes of one delivery that are kept.
    static constexpr int ScratchSize = 32768;
    static constexpr int MaxKeptPerDelivery = 1024;

    // Comm starts with the line settings of the device link: 115200 baud, 8 data
    // bits, no parity, one stop bit, all nine events, 1024-byte queues.
    TDataMod(ISerialPlatform& platform, IMainThread& mainThread, TLogHub& log,
             TRxDelivery delivery = TRxDelivery::MainThread);

    TDataMod(const TDataMod&) = delete;
    TDataMod& operator=(const TDataMod&) = delete;

    // Attached to Comm.OnRxCharSignal; runs for each delivery of received bytes, on
    // the thread the delivery setting names, one delivery at a time. Reads them all,
    // logs " CAT ! n" for the bytes beyond the first 1024 and "RX:" with the kept
    // ones, and appends those to RxBuf. The lines are logged before the append, so
    // they come before anything the run logs in answer to the bytes.
    void CommRxCharSignal(TComm64& sender, int count);
    // Writes the bytes (returns when the port has taken them) and logs "TX: ".
    void SendData(const ByteString& data);
    // Called after each append to RxBuf, on the appending thread, outside every lock.
    void SetRxListener(std::function<void()> listener);

private:
    TLogHub& m_log;
    std::mutex m_listenerMutex;
    std::function<void()> m_rxListener;
    // Runs the deliveries in place when they stay on the event thread.
    TDirectMainThread m_inPlace;

public:
    TRxBuf RxBuf;
    // Last, so it is destroyed first: its deliveries have stopped before anything
    // they use goes away.
    TComm64 Comm;
};
