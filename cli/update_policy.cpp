/*
 * Maps a policy and a CompareWithDevice() result to a reason to leave the device alone, and maps a
 * policy to its command-line option.
 */
#include "cli/update_policy.h"

std::optional<std::string> ReasonToSkip(TUpdatePolicy policy, int compare) {
    // Ask always programs, and so does an image that is newer or a device that reported no program
    // version.
    if (policy == TUpdatePolicy::Ask || compare == 1 || compare == -2) {
        return std::nullopt;
    }
    if (compare == 0) {
        return "the device already holds the image's version and date";
    }
    // The remaining results (the image older) skip only under IfNewer.
    if (policy == TUpdatePolicy::IfNewer) {
        return "the device's program is not older than the image";
    }
    return std::nullopt;
}

std::string PolicyOption(TUpdatePolicy policy) {
    switch (policy) {
    case TUpdatePolicy::Ask:
        break;
    case TUpdatePolicy::IfNewer:
        return "--if-newer";
    case TUpdatePolicy::IfDifferent:
        return "--if-different";
    }
    return {};
}
