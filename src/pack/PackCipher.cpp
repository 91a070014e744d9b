/*
 * Picks the cipher layer for a pack's crypt method: a xor stream or an AES block stream, each
 * keyed from the settings, or none for other methods.
 */
#include "pack/PackCipher.h"

#include "streams/CryptBlockStream.h"
#include "streams/CryptStream.h"

std::unique_ptr<slib::CStream> NewPackCipher(int cryptMethod, slib::CStream& inner,
                                             const PackSettings& settings) {
    if (cryptMethod == PackCryptXor)
        return std::unique_ptr<slib::CStream>(new slib::CCryptStream(inner, settings.xorKey));
    if (cryptMethod == PackCryptAes)
        return std::unique_ptr<slib::CStream>(new slib::CCryptBlockStream(inner, settings.aesKey));
    return nullptr;
}
