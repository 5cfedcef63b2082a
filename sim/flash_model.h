#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

enum class TFlashWrite {
    Written,
    Repeated,  // the same bytes at the same place as a record already taken since the erase
    BadLength, // no data, or more than a record can carry
    OutsideFlash,
    Overlap,   // touches a record taken since the erase
    NotErased, // a target byte is not 0xFF
};

// The device's application flash: a byte array from Base(), erased to 0xFF. It keeps
// the records written since the last erase so that it can refuse overlaps yet take
// a record again when the tool re-sends it after a lost acknowledgement.
class TFlashModel {
public:
    static constexpr std::size_t MaxRecordData = 1021; // a 1025-byte payload less the address
    static constexpr std::uint8_t Erased = 0xFF;
    // What the flash holds when the device leaves the factory: the old program.
    static constexpr std::uint8_t FactoryFill = 0x00;

    TFlashModel(std::uint32_t base, std::uint32_t size);

    void Erase();
    TFlashWrite Write(std::uint32_t address, std::span<const std::uint8_t> data);
    // True when Write would answer Repeated.
    bool IsRepeat(std::uint32_t address, std::span<const std::uint8_t> data) const;

    std::uint32_t Base() const { return m_base; }
    const std::vector<std::uint8_t>& Content() const { return m_content; }
    std::size_t RecordsSinceErase() const { return m_records.size(); }
    bool EverErased() const { return m_everErased; }

private:
    bool Inside(std::uint32_t address, std::size_t length) const;

    std::uint32_t m_base;
    std::vector<std::uint8_t> m_content;
    std::map<std::uint32_t, std::size_t> m_records; // start address -> length, since the erase
    bool m_everErased = false;
};
