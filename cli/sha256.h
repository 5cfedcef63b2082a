#pragma once

#include <cstdint>
#include <span>
#include <string>

// The SHA-256 digest of the bytes as 64 lower-case hex digits: the image's
// fingerprint in the audit trail, comparable with sha256sum's output.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
