#pragma once

#include "foundation/String.h"
#include "streams/Stream.h"

// The keys of the pack's two ciphers. Each comes from a setting of section "dat_file"
// ("xor_key", 32 characters; "aes_key", 16 characters) whose default is the key built into
// the program. They are read once, when the first pack opens: at that moment the chain holds
// only the built-in settings, the files beside the program and the command line, never an ini
// entry of a pack, so no pack can name the key that enciphers it.
slib::string PackXorKey();
slib::string PackAesKey();

// The aes key every pack written before the key became a setting uses.
slib::string BuiltInPackAesKey();

// A new cipher layer over inner for the trailer's cryptMethod (1 xor, 16 aes), or null for a
// method without a layer (0 and unknown values).
slib::CStream* NewPackCipher(int cryptMethod, slib::CStream& inner);
