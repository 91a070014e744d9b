#pragma once

#include <string>

namespace player {

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits; empty when the system
// cannot compute it.
std::string Md5Hex(const std::string& bytes);

} // namespace player
