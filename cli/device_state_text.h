#pragma once

#include "protocol/run_outcome.h"

#include <string>

// What the device holds when a command ends, as the JSON result's "device_state":
// "untouched", "no_complete_program" or "programmed".
std::string DeviceStateWord(TDeviceHolds holds);

// The sentence a failed or stopped programming command ends with, so that nobody
// walks away from an erased device without knowing: "the device was not changed",
// or that it holds no complete program and `program` again restores it. Empty for
// a programmed device.
std::string DeviceStateSentence(TDeviceHolds holds);
