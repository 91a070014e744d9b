#pragma once

#include "foundation/String.h"
#include "pack/PackLayout.h"

#include <cstdint>

// How a pack is opened. The pack reads no setting itself: its owner reads these (see
// ReadPackSettings) when it opens the pack and hands them in. The defaults are the built-in
// keys, no buffer, no loose files, and aes for a new pack.
struct PackSettings {
    PackSettings();

    // The ciphers' keys: xor 32 characters, aes 16 characters.
    slib::string xorKey;
    slib::string aesKey;
    // Bytes of the buffer beneath the cipher; 0: none.
    int32_t bufferSize = 0;
    // Where files come from for names the pack lacks, with a trailing separator; empty: the
    // pack serves its own entries only.
    slib::string looseFileFolder;
    // The cipher of a pack created empty (a PackCryptMethod value).
    int cryptMethod = PackCryptAes;
    // A named pack whose bytes do not load is renamed aside and replaced by an empty one; with
    // this set the open fails instead and leaves the file as it is.
    bool refuseDamaged = false;
};

// Throws for settings no pack can be opened with: a key of the wrong length or an unknown
// cipher for new packs. The message names the setting to mend.
void CheckPackSettings(const PackSettings& settings);

// Reads the settings from the process-wide configuration as it stands: [dat_file] xor_key,
// aes_key and buf_size, [debug] src (debug.src=... on the command line wins), and crypt=... of
// the command line. Call it before the
// pack's own ini entries join the chain: the keys must come only from the built-in settings and
// the files beside the program, so that no pack names the key that enciphers it. Throws for a
// configuration mistake, before any pack is touched.
PackSettings ReadPackSettings();
// The same with the cipher of a new pack named by cryptName (a crypt=... value) instead of the
// command line's.
PackSettings ReadPackSettings(const slib::string& cryptName);

// The cipher crypt=... names (letter case ignored; aes when empty); throws "Unsupported crypt
// method" for any other value.
int CryptMethodFromName(const slib::string& value);
bool IsCryptMethodName(const slib::string& value);

// The aes key every pack written before the key became a setting uses.
slib::string BuiltInPackAesKey();
