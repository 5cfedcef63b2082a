#include "serial/data_module.h"

#include "firmware/text_hex.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

TDataMod::TDataMod(ISerialPlatform& platform, IMainThread& mainThread, TLogHub& log, TRxDelivery delivery)
    : m_log(log), Comm(platform, delivery == TRxDelivery::EventThread ? m_inPlace : mainThread) {
    Comm.DeviceName = std::string("COM2");
    Comm.SetBaudRate(cbr115200);
    Comm.SetParity(paNone);
    Comm.SetStopbits(sb1_0);
    Comm.SetDatabits(da8);
    Comm.MonitorEvents = TC32EventType::All();
    Comm.ReadBufferSize = 1024;
    Comm.WriteBufferSize = 1024;
    Comm.OnRxCharSignal = [this](TComm64& sender, int count) { CommRxCharSignal(sender, count); };
}

void TDataMod::CommRxCharSignal(TComm64& /*sender*/, int count) {
    std::array<std::uint8_t, ScratchSize> scratch;
    const int n = Comm.Read(scratch.data(), std::min(count, ScratchSize));
    if (n < 1) {
        return;
    }
    // A count beyond the scratch buffer is read in pieces behind the bytes that are
    // kept, so the delivery takes every announced byte and reports the surplus as
    // one drop, as a single large read would.
    long long total = n;
    if (count > ScratchSize && n == ScratchSize) {
        while (total < count) {
            const int want =
                static_cast<int>(std::min<long long>(count - total, ScratchSize - MaxKeptPerDelivery));
            const int moved = Comm.Read(scratch.data() + MaxKeptPerDelivery, want);
            if (moved < 1) {
                break;
            }
            total += moved;
            if (moved < want) {
                break; // the queue held fewer bytes than announced
            }
        }
    }
    int kept = n;
    if (total > MaxKeptPerDelivery) {
        m_log.AddLogLine(" CAT ! " + std::to_string(total - MaxKeptPerDelivery));
        kept = MaxKeptPerDelivery;
    }
    const std::span<const std::uint8_t> bytes(scratch.data(), static_cast<std::size_t>(kept));
    m_log.AddLogLine("RX:" + BufToHexDump(bytes, bytes.size()));
    ByteString received;
    BufToStrMax(bytes, bytes.size(), received);
    RxBuf.AppendRx(reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
    std::function<void()> listener;
    {
        std::lock_guard lock(m_listenerMutex);
        listener = m_rxListener;
    }
    if (listener) {
        listener();
    }
}

void TDataMod::SendData(const ByteString& data) {
    if (data.empty()) {
        return;
    }
    const auto bytes = AsBytes(data);
    // Frames are far below 2 GB; a larger string is sent up to what one call can take.
    const auto count = static_cast<int>(std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max()));
    Comm.Write(bytes.data(), count);
    m_log.AddLogLine("TX: " + BufToHexDump(bytes, bytes.size()));
}

void TDataMod::SetRxListener(std::function<void()> listener) {
    std::lock_guard lock(m_listenerMutex);
    m_rxListener = std::move(listener);
}
