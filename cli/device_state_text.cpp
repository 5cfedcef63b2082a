/*
 * Turns the three device states into the JSON word and the closing sentence; a value outside the
 * enum falls through both switches, to "unknown" or to an empty sentence.
 */
#include "cli/device_state_text.h"

std::string DeviceStateWord(TDeviceHolds holds) {
    switch (holds) {
    case TDeviceHolds::Untouched:
        return "untouched";
    case TDeviceHolds::NoCompleteProgram:
        return "no_complete_program";
    case TDeviceHolds::Programmed:
        return "programmed";
    }
    return "unknown";
}

std::string DeviceStateSentence(TDeviceHolds holds) {
    switch (holds) {
    case TDeviceHolds::Untouched:
        return "the device was not changed";
    case TDeviceHolds::NoCompleteProgram:
        return "the device now holds no complete program; run `kestoflash-cli program` again to restore it";
    case TDeviceHolds::Programmed:
        // Breaks to the empty return below, so a programmed device gets no closing sentence.
        break;
    }
    return {};
}
