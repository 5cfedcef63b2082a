#pragma once

#include <string>

// Whether both names lead to one existing file (same device and inode), whatever
// links or spellings they use. A name that does not exist is no file yet: false.
bool SameFile(const std::string& first, const std::string& second);
