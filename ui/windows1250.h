#pragma once

#include <QString>
#include <string_view>

// Text from the device as the boot loader writes it: Windows code page 1250
// (Central European), one character per byte. The five byte values the code page
// leaves undefined come out as the C1 control of the same number, as Windows
// itself converts them, so no byte is ever dropped.
QString DecodeWindows1250(std::string_view bytes);
