#include "pack/PackCipher.h"

#include "foundation/Config.h"
#include "foundation/Exception.h"
#include "foundation/Translator.h"
#include "pack/PackFile.h"
#include "streams/CryptBlockStream.h"
#include "streams/CryptStream.h"

namespace {

// A key of the wrong length would encipher new packs so that no other copy of the program
// reads them, so it is refused rather than cut or padded.
slib::string KeySetting(const char* key, const slib::string& builtIn, int length) {
    slib::string value = slib::GetConfigString("dat_file", key, builtIn);
    if (value.Length() != length) {
        throw slib::exception(slib::string::Format(
            slib::Tr("The setting [dat_file] %s must hold exactly %d characters").CStr(), key,
            length));
    }
    return value;
}

} // namespace

slib::string BuiltInPackAesKey() {
    return slib::string("Tq4#Wn8!Rb2$Ym6@", slib::CryptBlockKeyLength);
}

slib::string PackXorKey() {
    static const slib::string key =
        KeySetting("xor_key", slib::BuiltInCryptKey(), slib::CryptKeyLength);
    return key;
}

slib::string PackAesKey() {
    static const slib::string key =
        KeySetting("aes_key", BuiltInPackAesKey(), slib::CryptBlockKeyLength);
    return key;
}

slib::CStream* NewPackCipher(int cryptMethod, slib::CStream& inner) {
    if (cryptMethod == PackCryptXor)
        return new slib::CCryptStream(inner, PackXorKey());
    if (cryptMethod == PackCryptAes)
        return new slib::CCryptBlockStream(inner, PackAesKey());
    return nullptr;
}
