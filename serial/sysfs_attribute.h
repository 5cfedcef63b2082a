#pragma once

#include <filesystem>
#include <string>

// A sysfs attribute's text without its line end; empty when it is not there.
std::string ReadSysfsAttribute(const std::filesystem::path& file);
