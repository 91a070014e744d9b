#pragma once

#include "foundation/String.h"

namespace slib {

// Standard Base64 (RFC 4648 alphabet) with '=' padding.
string Base64Encode(const void* bytes, int count);

// Encodes count bytes into destination followed by a zero byte and returns the number of
// characters written; -1 (nothing written) when destination holds fewer than
// (count + 2) / 3 * 4 + 1 bytes. A null source gives 0. A null destination, a size of 0 or
// less or a negative count is a programming error and raises exception.
int Base64EncodeTo(const void* source, int count, char* destination, int destinationSize);

// Decodes standard Base64; characters outside the alphabet (line breaks, spaces) are
// skipped, and decoding stops at the first '='.
string Base64Decode(const string& text);

} // namespace slib
