#pragma once

#include <optional>
#include <string>

// Whether program asks before it writes, or decides by the comparison of the
// device's program with the image (no question: a line of devices cannot wait).
enum class TUpdatePolicy {
    Ask,         // the question (answered by --yes without a terminal)
    IfNewer,     // --if-newer: only a device whose program is older than the image
    IfDifferent, // --if-different: any device whose program is not the image's
};

// Why the policy leaves a device alone, for the given CompareWithDevice() result
// (-2 no program version, -1 image older, 0 same, 1 image newer); nullopt: program it.
std::optional<std::string> ReasonToSkip(TUpdatePolicy policy, int compare);

// "--if-newer", "--if-different"; empty for Ask.
std::string PolicyOption(TUpdatePolicy policy);
