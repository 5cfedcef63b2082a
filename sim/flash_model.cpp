/*
 * Models the application flash as a byte array plus the records written since the last erase.
 * Write checks length, range, repeat, overlap and erased state in that order before copying.
 * IsRepeat lets the caller tell re-sent records apart from new ones.
 */
#include "sim/flash_model.h"

#include <algorithm>

TFlashModel::TFlashModel(std::uint32_t base, std::uint32_t size)
    : m_base(base), m_content(size, FactoryFill) {}

void TFlashModel::Erase() {
    std::fill(m_content.begin(), m_content.end(), Erased);
    m_records.clear();
    m_everErased = true;
}

bool TFlashModel::Inside(std::uint32_t address, std::size_t length) const {
    const std::uint64_t start = address;
    return start >= m_base && start - m_base + length <= m_content.size();
}

bool TFlashModel::IsRepeat(std::uint32_t address, std::span<const std::uint8_t> data) const {
    const auto it = m_records.find(address);
    // A record at the same address counts as a repeat only with the same length and the same bytes
    // already in the flash.
    if (it == m_records.end() || it->second != data.size()) {
        return false;
    }
    const auto offset = static_cast<std::ptrdiff_t>(address - m_base);
    return std::equal(data.begin(), data.end(), m_content.begin() + offset);
}

TFlashWrite TFlashModel::Write(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > MaxRecordData) {
        return TFlashWrite::BadLength;
    }
    if (!Inside(address, data.size())) {
        return TFlashWrite::OutsideFlash;
    }
    if (IsRepeat(address, data)) {
        return TFlashWrite::Repeated;
    }
    const std::uint64_t end = std::uint64_t{address} + data.size();
    auto next = m_records.lower_bound(address);
    if (next != m_records.end() && next->first < end) {
        return TFlashWrite::Overlap;
    }
    if (next != m_records.begin()) {
        const auto before = std::prev(next);
        // The nearest earlier record must end by address: one at 0x100 with 0x40 bytes ends at
        // 0x140 and blocks a write at 0x120.
        if (std::uint64_t{before->first} + before->second > address) {
            return TFlashWrite::Overlap;
        }
    }
    const auto target = m_content.begin() + static_cast<std::ptrdiff_t>(address - m_base);
    if (!std::all_of(target, target + static_cast<std::ptrdiff_t>(data.size()),
                     [](std::uint8_t b) { return b == Erased; })) {
        return TFlashWrite::NotErased;
    }
    std::copy(data.begin(), data.end(), target);
    m_records.emplace(address, data.size());
    return TFlashWrite::Written;
}
