/*
 * Turns the line-parameter and event enums into the numbers the platform takes: a rate table
 * indexed by ordinal, switches onto the comm:: codes, and an event mask built one member at a
 * time.
 */
#include "serial/comm_types.h"

#include "serial/serial_platform.h"

#include <array>

std::uint32_t BaudRateValue(TBaudRate rate) {
    static constexpr std::array<std::uint32_t, 14> values{
        110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 921600};
    // An ordinal past the fourteen table entries gives 0 instead of reading beyond the array.
    return rate < values.size() ? values[rate] : 0;
}

std::uint8_t ParityValue(TParity parity) {
    switch (parity) {
    case paNone:
        return comm::NOPARITY;
    case paOdd:
        return comm::ODDPARITY;
    case paEven:
        return comm::EVENPARITY;
    case paMark:
        return comm::MARKPARITY;
    case paSpace:
        return comm::SPACEPARITY;
    }
    // Reached only for a value outside the enumerators; it falls back to no parity.
    return comm::NOPARITY;
}

std::uint8_t StopbitsValue(TStopbits stopbits) {
    switch (stopbits) {
    case sb1_0:
        return comm::ONESTOPBIT;
    case sb1_5:
        return comm::ONE5STOPBITS;
    case sb2_0:
        return comm::TWOSTOPBITS;
    }
    return comm::ONESTOPBIT;
}

std::uint8_t DatabitsValue(TDatabits databits) {
    // The ordinal plus four is the bit count: da4 gives 4, da8 gives 8.
    return static_cast<std::uint8_t>(4 + databits);
}

std::uint32_t EventBit(TC32EventState state) {
    switch (state) {
    case evBreak:
        return comm::EV_BREAK;
    case evCTS:
        return comm::EV_CTS;
    case evDSR:
        return comm::EV_DSR;
    case evError:
        return comm::EV_ERR;
    case evRing:
        return comm::EV_RING;
    case evRlsd:
        return comm::EV_RLSD;
    case evRxChar:
        return comm::EV_RXCHAR;
    case evRxFlag:
        return comm::EV_RXFLAG;
    case evTxEmpty:
        return comm::EV_TXEMPTY;
    }
    // A value outside the enumerators adds no bit to a mask.
    return 0;
}

std::uint32_t TC32EventType::PlatformMask() const {
    std::uint32_t mask = 0;
    // Only ordinals evBreak through evTxEmpty are tested, so any higher bit set in the 16-bit set
    // is left out of the mask.
    for (int s = evBreak; s <= evTxEmpty; ++s) {
        const auto state = static_cast<TC32EventState>(s);
        if (Contains(state)) {
            mask |= EventBit(state);
        }
    }
    return mask;
}
