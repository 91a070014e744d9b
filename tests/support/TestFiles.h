// Files as the whole-program tests read and make them.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// The whole file's bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);
// The MD5 digest of the bytes in lower-case hex, as the player reports what it received.
std::string Md5Hex(const std::string& bytes);
// A 24-bit BMP of one colour.
std::string SolidBmp(int width, int height, COLORREF colour);

} // namespace testing_support
