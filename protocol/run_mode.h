#pragma once

#include <cstdint>

// The two kinds of run: programming (identification, erase, write, exit) and
// identification alone.
enum TRunMode : std::int32_t { rmProgram = 0, rmIdentify = 1 };
