#pragma once

#include "pack/PackSettings.h"
#include "streams/Stream.h"

#include <memory>

// A new cipher layer over inner for the trailer's cryptMethod (1 xor, 16 aes) with the keys of
// the settings, or null for a method without a layer (0 and unknown values). The layer does
// not own inner.
std::unique_ptr<slib::CStream> NewPackCipher(int cryptMethod, slib::CStream& inner,
                                             const PackSettings& settings);
