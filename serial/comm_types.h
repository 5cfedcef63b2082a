#pragma once

#include <cstdint>
#include <initializer_list>

// Line parameters and monitored events of the serial port component. The ordinals
// are fixed; each maps to the value handed to the platform.

enum TBaudRate : std::uint8_t {
    cbr110,
    cbr300,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr19200,
    cbr38400,
    cbr57600,
    cbr115200,
    cbr230400,
    cbr460800,
    cbr500000,
    cbr921600,
};

enum TParity : std::uint8_t { paNone, paOdd, paEven, paMark, paSpace };

enum TStopbits : std::uint8_t { sb1_0, sb1_5, sb2_0 };

enum TDatabits : std::uint8_t { da4, da5, da6, da7, da8 };

enum TC32EventState : std::uint8_t {
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRing,
    evRlsd,
    evRxChar,
    evRxFlag,
    evTxEmpty,
};

// Bits per second of each rate.
std::uint32_t BaudRateValue(TBaudRate rate);
// Platform codes of the device control block.
std::uint8_t ParityValue(TParity parity);
std::uint8_t StopbitsValue(TStopbits stopbits);
std::uint8_t DatabitsValue(TDatabits databits);
// The platform event bit of one member.
std::uint32_t EventBit(TC32EventState state);

// A set of TC32EventState, 16 bits wide: bit n stands for ordinal n.
class TC32EventType {
public:
    constexpr TC32EventType() = default;
    constexpr TC32EventType(std::initializer_list<TC32EventState> states) {
        for (TC32EventState s : states) {
            m_bits = static_cast<std::uint16_t>(m_bits | (1u << s));
        }
    }
    static constexpr TC32EventType All() {
        return {evBreak, evCTS, evDSR, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty};
    }

    constexpr bool Contains(TC32EventState s) const { return (m_bits & (1u << s)) != 0; }
    constexpr std::uint16_t Bits() const { return m_bits; }
    constexpr bool operator==(const TC32EventType&) const = default;

    // The OR of the platform event bits of all members (0x01FF for all nine).
    std::uint32_t PlatformMask() const;

private:
    std::uint16_t m_bits = 0;
};
