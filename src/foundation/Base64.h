#pragma once

#include "foundation/String.h"

namespace slib {

// Standard Base64 (RFC 4648 alphabet) with '=' padding.
string Base64Encode(const void* bytes, int count);

// Decodes standard Base64; characters outside the alphabet (line breaks, spaces) are
// skipped, and decoding stops at the first '='.
string Base64Decode(const string& text);

} // namespace slib
