#pragma once

#include "core/byte_string.h"
#include "protocol/command_steps.h"

#include <cstdint>

// One poll of the run: the action of the current state. psTimeout is the loop's own
// business (it ends the run without sending) and does nothing here.
void DispatchStep(std::uint8_t state, TStepContext& step, ByteString& out);
