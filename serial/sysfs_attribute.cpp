/*
 * Reads the first line and strips trailing spaces and control characters; a missing file yields
 * empty text.
 */
#include "serial/sysfs_attribute.h"

#include <fstream>

std::string ReadSysfsAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.pop_back();
    }
    return text;
}
